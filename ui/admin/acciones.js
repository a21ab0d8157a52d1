// What the owner's settings screen does to the store: the daily closing and each setting, read as
// stored at that moment.
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { configImpresora } from '../host/impresion.js';
import { CIERRES_MAX, hacerCierre } from './cierre.js';

export { guardarBcv as cambiarTasa } from '../store/tasa.js';

const registro = (x) => (x && typeof x === 'object' && !Array.isArray(x) ? x : {});

/** A setting record with some fields changed and the others kept (a stored value that is no record counts as none). */
const ponerCampos = (key, campos) => store.set(key, { ...registro(store.leer(key)), ...campos });

/**
 * Closes the day that contains `now`: its record heads the stored closings, which keep their
 * first CIERRES_MAX (older ones the page does not hold included). Answers the record.
 */
export function cerrarDia(now = Date.now()) {
  const hecho = hacerCierre(store.leer(K.cierres), store.leer(K.ventas), store.leer(K.gastos),
    store.leer(K.devoluciones), now);
  store.set(K.cierres, hecho.cierres);
  store.recortar(K.cierres, CIERRES_MAX);
  return hecho.registro;
}

/** One field of the business profile, stored exactly as typed. */
export const cambiarPerfil = (campo, valor) => ponerCampos(K.perfil, { [campo]: valor });

export const cambiarImpuestos = (campos) => ponerCampos(K.taxcfg, campos);

export const cambiarEmpaque = (campos) => ponerCampos(K.empaque, campos);

/** The receipt printer or its roll, the stored choice made safe to read first. */
export const cambiarImpresora = (campos) => store.set(K.impresora, { ...configImpresora(store.leer(K.impresora)), ...campos });
