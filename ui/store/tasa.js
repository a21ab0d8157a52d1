// Where the BCV rate is kept: read once when the document loads, written when the owner changes it,
// and followed by every screen that shows bolívares.
import { useSyncExternalStore } from 'react';
import { BCV, BCV_DEFECTO, fijarBcv } from '../model/money.js';
import { leerCampo } from '../model/numero.js';
import { K } from './keys.js';
import { store } from './store.js';

/** The stored rate, when it is one a person could have typed; else the default. */
export function cargarBcv() {
  const r = leerCampo(store.get(K.bcv, BCV_DEFECTO), 'tasa');
  return fijarBcv(r.error || r.vacio ? BCV_DEFECTO : r.valor);
}

/** Sets the process-wide rate and stores it; every screen that shows it follows. */
export function guardarBcv(rate) {
  fijarBcv(rate);
  store.set(K.bcv, rate);
}

const suscribir = (fn) => store.suscribir(K.bcv, fn);
const actual = () => BCV;

/** The rate in force, redrawn when it changes. */
export function useBcv() {
  return useSyncExternalStore(suscribir, actual, actual);
}
