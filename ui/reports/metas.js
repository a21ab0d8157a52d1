// Goals and profit planning: break-even point, the profit goal and the traffic-light settings,
// from the report's period figures, the fixed costs and the finance settings.
import { num } from '../model/money.js';
import { leerCampo, valorCampo } from '../model/numero.js';
import { defaultOf, K } from '../store/keys.js';
import { fzMargenReal, fzPuntoEquilibrio, fzVentasParaGanancia } from '../model/formulas.js';

const esRegistro = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

/**
 * The finance settings as every reader sees them: the default when the stored value is absent or
 * not a record, and the default thresholds when those are missing.
 */
export function leerFinanzas(raw) {
  const def = defaultOf(K.finanzas);
  if (!esRegistro(raw)) return def;
  return {
    ...raw,
    margenManual: raw.margenManual === undefined ? null : raw.margenManual,
    semaforo: esRegistro(raw.semaforo) ? { ...def.semaforo, ...raw.semaforo } : def.semaforo,
  };
}

export const fijosTotal = (fijos) => (Array.isArray(fijos) ? fijos : [])
  .reduce((s, f) => s + num(f && f.monto), 0);

/** Days of the month that holds `now` (28 to 31). */
export function diasDelMes(now) {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
}

export const margenSobrescrito = (margenManual) => margenManual != null && margenManual !== '';

/**
 * Every figure of the goals section. `meta` is the typed desired profit (text, maybe empty).
 * Null stands for "no value" throughout; the margin used stays unrounded, only `mRealRed` (what
 * the field and the "usar real" button show) is rounded.
 */
export function modeloMetas({ ventasPeriodo, costoPeriodo, ventasMes, fijos, finanzas, meta, now }) {
  const fin = leerFinanzas(finanzas);
  const total = fijosTotal(fijos);
  const mReal = fzMargenReal(ventasPeriodo, costoPeriodo);
  const mRealRed = mReal == null ? null : Math.round(mReal);
  const sobrescrito = margenSobrescrito(fin.margenManual);
  // A margin that does not read as a percentage is no margin: the section asks for one.
  const manual = sobrescrito ? leerCampo(fin.margenManual, 'porcentaje') : null;
  const mUsado = sobrescrito ? (manual.error === null ? manual.valor : null) : mReal;
  const pe = mUsado == null ? null : fzPuntoEquilibrio(total, mUsado);
  const deseada = valorCampo(meta, 'dinero');
  const ventasNec = mUsado != null && deseada > 0 ? fzVentasParaGanancia(total, deseada, mUsado) : null;
  const diasMes = diasDelMes(now);
  return {
    fijosTotal: total,
    mReal,
    mRealRed,
    sobrescrito,
    campoMargen: sobrescrito ? String(fin.margenManual) : mRealRed == null ? '' : String(mRealRed),
    mUsado,
    pe,
    ventasNec,
    diasMes,
    metaDiaria: ventasNec == null ? null : ventasNec / diasMes,
    cobertura: pe > 0 ? Math.min(100, Math.round(ventasMes / pe * 100)) : 0,
    cubierto: pe != null && ventasMes >= pe,
    semaforo: fin.semaforo,
  };
}
