// Every document test starts from an empty store over localStorage, as a page without its host.
import { beforeEach } from 'vitest';
import { cargarLocal, setEngine, localEngine, setBackupHooks } from './store/store.js';
import { setHost } from './host/cliente.js';
import { cargarBcv } from './store/tasa.js';

beforeEach(() => {
  if (typeof window === 'undefined') return;
  window.localStorage.clear();
  setHost(null);
  setBackupHooks(null);
  setEngine(localEngine);
  cargarLocal();
  cargarBcv();
});
