// What the reports screen does with the store: the finance settings of the goals section.
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { leerFinanzas } from './metas.js';

/** The finance settings with the fields `cambio(settings as read)` answers. */
export function cambiarFinanzas(cambio) {
  const fin = leerFinanzas(store.leer(K.finanzas));
  return store.set(K.finanzas, { ...fin, ...cambio(fin) });
}
