// Start-up of the store: finds the host, picks the engine and loads the map before anything reads
// it, and installs the snapshot triggers and the storage-full warning.
import { cargarBcv } from '../model/money.js';
import { buscarHost, hayHost, invocar } from './host.js';
import {
  store, setEngine, setBackupHooks, crearMotorHost, motorNoDisponible, localEngine, instalarAvisoLleno,
} from './store.js';
import { doBackup, scheduleBackup } from './copias.js';

/** Resolves when the store is ready for synchronous reads. */
export async function iniciarStore(win = window) {
  buscarHost(win);
  if (hayHost()) {
    let cargado = null;
    try {
      cargado = await invocar('store_load', {});
    } catch { /* handled below */ }
    if (cargado && typeof cargado === 'object' && !Array.isArray(cargado)) {
      // A refused text that reaches the disk later is followed by a snapshot that holds it.
      setEngine(crearMotorHost(invocar, cargado, { alRecuperar: () => scheduleBackup() }));
      // Snapshots only of a store that was read: copies of an empty map would push the good
      // copies on disk out of the fifteen kept.
      setBackupHooks({ scheduleBackup, doBackup });
    } else {
      setEngine(motorNoDisponible);
    }
    instalarDisparadores(win);
  } else {
    setEngine(localEngine);
  }
  instalarAvisoLleno(win);
  cargarBcv();
}

/** The page-level triggers of snapshots and of the last writes. */
export function instalarDisparadores(win = window) {
  const doc = win.document;
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'hidden') scheduleBackup();
  });
  win.addEventListener('beforeunload', () => {
    store.despachar();
    doBackup();
  });
  // The host calls this before it closes the window (with a time limit of its own): every pending
  // write reaches the store, then one last snapshot is written.
  win.__velkCerrar = async () => {
    await store.flush();
    await doBackup();
    return true;
  };
}
