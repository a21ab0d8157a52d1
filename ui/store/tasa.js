// Where the BCV rate is kept: read once when the document loads, written when the owner changes it.
import { BCV_DEFECTO, fijarBcv } from '../model/money.js';
import { K } from './keys.js';
import { store } from './store.js';

export function cargarBcv() {
  return fijarBcv(store.get(K.bcv, BCV_DEFECTO));
}

/** Sets the process-wide rate and stores it; the shell's updateBcv also sets its own state. */
export function guardarBcv(rate) {
  fijarBcv(rate);
  store.set(K.bcv, rate);
}
