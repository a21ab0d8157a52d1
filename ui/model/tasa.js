// The rate editor's rules: how a typed rate is read, when it counts as changed, what saving does.
import { leerCampo } from './numero.js';

/** How long the "saved" state of the button lasts after a save (ms). */
export const TASA_GUARDADA_MS = 1800;

export const TASA_TXT = {
  titulo: '💱 Tasa BCV (Bs por $)',
  guardada: '✓ Tasa guardada',
  guardar: 'Guardar tasa',
  sinCambios: 'Sin cambios',
  nota: 'Al guardar, todos los precios en Bs se recalculan.',
};

/**
 * A typed rate as a number, or NaN when it is not a valid rate: read as every typed number is
 * ("36,5" and "36.5" alike; "1.234,56" and "12abc" refused), finite, above 0 and within bounds.
 */
export function leerTasa(texto) {
  const l = leerCampo(texto, 'tasa');
  return l.error === null && !l.vacio ? l.valor : NaN;
}

/** Rounded to two decimals on the exact binary value, as the money format rounds. */
export function redondear2(n) {
  return Number(n.toFixed(2));
}

/** The rate written plainly, without trailing zeros (92.5, 36, 92.47). */
export const textoTasa = (rate) => String(rate);

// The rate a text would save, or NaN. A rate below 0.005 would round to 0, which no screen can
// divide or multiply by sensibly, so it counts as not valid.
function tasaAGuardar(texto) {
  const n = leerTasa(texto);
  const r = Number.isFinite(n) ? redondear2(n) : NaN;
  return r > 0 ? r : NaN;
}

/** The button's state for the typed text, the current rate and the saved flag. */
export function estadoTasa(texto, actual, guardada) {
  const r = tasaAGuardar(texto);
  const cambiada = Number.isFinite(r) && r !== actual;
  if (guardada) return { cambiada, texto: TASA_TXT.guardada, tono: 'ok', disabled: false };
  if (cambiada) return { cambiada, texto: TASA_TXT.guardar, tono: 'gold', disabled: false };
  return { cambiada, texto: TASA_TXT.sinCambios, tono: 'dim', disabled: true };
}

/**
 * Saving the typed text against the current rate: { rate, texto }. `rate` is the new rate to hand
 * on (null when the text is not valid: nothing is saved and the field shows the current rate).
 */
export function guardarTasaTexto(texto, actual) {
  const rate = tasaAGuardar(texto);
  if (!Number.isFinite(rate)) return { rate: null, texto: textoTasa(actual) };
  return { rate, texto: textoTasa(rate) };
}
