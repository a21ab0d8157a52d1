// Every document test starts from an empty store over localStorage, as a page without its host.
import { beforeEach } from 'vitest';
import { configure } from '@testing-library/dom';
import { cargarLocal, setEngine, localEngine, setBackupHooks } from './store/store.js';
import { setHost } from './host/cliente.js';
import { cargarBcv } from './store/tasa.js';
import { desfaseDelReloj, desplazarDate } from './test-support/reloj.js';

// VELK_RELOJ sets the moment each test file starts at (see test-support/reloj.js).
desplazarDate(globalThis, desfaseDelReloj());

// The PIN's hashing and the screens' first renders take several times longer on a loaded 2-core
// machine than alone: a screen is waited for as long as a person would, not one second.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  if (typeof window === 'undefined') return;
  window.localStorage.clear();
  setHost(null);
  setBackupHooks(null);
  setEngine(localEngine);
  cargarLocal();
  cargarBcv();
});
