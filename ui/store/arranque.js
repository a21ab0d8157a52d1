// Start-up of the store: picks the engine before anything reads it.
import { cargarBcv } from '../model/money.js';

/** Resolves when the store is ready for synchronous reads. */
export async function iniciarStore() {
  cargarBcv();
}
