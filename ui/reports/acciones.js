// What the reports screen does with the store: the finance settings of the goals section, and
// its months worked out ahead.
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { leerFinanzas } from './metas.js';
import { modeloReportes } from './modelo.js';

/** The finance settings with the fields `cambio(settings as read)` answers. */
export function cambiarFinanzas(cambio) {
  const fin = leerFinanzas(store.leer(K.finanzas));
  return store.set(K.finanzas, { ...fin, ...cambio(fin) });
}

/**
 * Works the report's last twelve months out ahead of the screen (see modelo.js), so that opening
 * it reads them rather than years of sales: called once the whole history is in, while idle.
 */
export function prepararReportes(now = Date.now()) {
  const colecciones = { ventas: store.leer(K.ventas), gastos: store.leer(K.gastos),
    devoluciones: store.leer(K.devoluciones), productos: store.leer(K.productos) };
  modeloReportes(colecciones, now, 12);
}
