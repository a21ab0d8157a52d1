// Where the BCV rate is kept: read once when the document loads, written when the owner changes it.
import { BCV_DEFECTO, fijarBcv } from '../model/money.js';
import { leerCampo } from '../model/numero.js';
import { K } from './keys.js';
import { store } from './store.js';

/** The stored rate, when it is one a person could have typed; else the default. */
export function cargarBcv() {
  const r = leerCampo(store.get(K.bcv, BCV_DEFECTO), 'tasa');
  return fijarBcv(r.error || r.vacio ? BCV_DEFECTO : r.valor);
}

/** Sets the process-wide rate and stores it; the shell's updateBcv also sets its own state. */
export function guardarBcv(rate) {
  fijarBcv(rate);
  store.set(K.bcv, rate);
}
