import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest';
import { render, screen, act, cleanup } from '@testing-library/react';
import {
  store, usePersist, setEngine, localEngine, crearMotorHost, setBackupHooks, instalarAvisoLleno,
  STORAGE_FULL_EVENT, AVISO_LLENO, getEngine, motorNoDisponible, REINTENTO_MS,
} from './store.js';
import { K } from './keys.js';
import { setHost } from './host.js';
import { iniciarStore } from './arranque.js';
import { cancelarBackup } from './copias.js';
import { puenteFalso } from './puenteFalso.js';

function conHost(inicial = {}, opciones = {}) {
  const p = puenteFalso({ store: inicial, ...opciones });
  setEngine(crearMotorHost(p.invoke, Object.fromEntries(p.mapa)));
  return p;
}

/** A page-like object for the start-up code: its own events, document and bridge. */
function ventanaFalsa(velkHost) {
  const win = new EventTarget();
  win.document = new EventTarget();
  win.document.visibilityState = 'visible';
  win.alert = vi.fn();
  if (velkHost) win.velkHost = velkHost;
  return win;
}

beforeEach(() => {
  localStorage.clear();
  setEngine(localEngine);
  setBackupHooks(null);
  setHost(null);
});

afterEach(() => {
  cleanup();
  cancelarBackup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the host engine', () => {
  test('reads the loaded map at once and sends writes one at a time, in the order of their latest change', async () => {
    const p = conHost({ raruzu_a: '1', raruzu_c: '"c"' });
    expect(store.get('raruzu_a', 0)).toBe(1);

    store.set('raruzu_a', 2);
    store.set('raruzu_b', 'x');
    store.set('raruzu_c', [1]);
    store.set('raruzu_b', 'y');
    store.del('raruzu_c');
    // Synchronous for the rules: the map already holds every change.
    expect(store.get('raruzu_b')).toBe('y');
    expect(store.getText('raruzu_c')).toBeNull();
    expect(store.keys()).toEqual(['raruzu_a', 'raruzu_b']);

    await store.flush();
    expect(p.llamadas.map(({ command, args }) => [command, args.key, args.value])).toEqual([
      ['store_set', 'raruzu_a', '2'],
      ['store_set', 'raruzu_b', '"y"'],
      ['store_remove', 'raruzu_c', undefined],
    ]);
    expect(p.maxEnVuelo).toBe(1);
    expect(Object.fromEntries(p.mapa)).toEqual({ raruzu_a: '2', raruzu_b: '"y"' });
  });

  test('the text the host already holds is not sent again, unless the host refused it', async () => {
    let rechazar = true;
    const p = conHost({ raruzu_a: '1' }, { rechaza: (c, a) => c === 'store_set' && a.key === 'raruzu_b' && rechazar });
    store.set('raruzu_a', 1);
    await store.flush();
    expect(p.de('store_set')).toHaveLength(0);

    store.set('raruzu_b', 2);
    await store.flush();
    rechazar = false;
    store.set('raruzu_b', 2);
    await store.flush();
    expect(p.de('store_set').map((a) => a.key)).toEqual(['raruzu_b', 'raruzu_b']);
    expect(p.mapa.get('raruzu_b')).toBe('2');
    store.set('raruzu_b', 2);
    await store.flush();
    expect(p.de('store_set')).toHaveLength(2);
  });

  test('flush waits for writes queued while it waits', async () => {
    const p = conHost();
    store.set('raruzu_a', 1);
    const esperando = store.flush();
    store.set('raruzu_b', 2);
    await esperando;
    expect(p.mapa.get('raruzu_b')).toBe('2');
  });

  test('despachar sends every pending write at once', async () => {
    const p = conHost();
    store.set('raruzu_a', 1);
    store.set('raruzu_b', 2);
    store.set('raruzu_c', 3);
    store.despachar();
    // Everything is on its way before any answer came back.
    expect(p.de('store_set').map((a) => a.key)).toEqual(['raruzu_a', 'raruzu_b', 'raruzu_c']);
    await store.flush();
    await Promise.resolve();
    expect(p.mapa.size).toBe(3);
  });
});

describe('a write the storage refuses', () => {
  const casos = [
    ['localStorage full', () => {
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full', 'QuotaExceededError'); });
      return { stillReadable: false };
    }],
    ['host refusing store_set', () => {
      conHost({}, { rechaza: (c) => c === 'store_set' });
      return { stillReadable: true };
    }],
  ];

  test.each(casos)('%s: immediate snapshot with the text, the event each time, the warning once', async (_, preparar) => {
    const { stillReadable } = preparar();
    const doBackup = vi.fn(() => Promise.resolve(true));
    const scheduleBackup = vi.fn();
    setBackupHooks({ doBackup, scheduleBackup });
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const quitar = instalarAvisoLleno(window);
    const eventos = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, eventos);
    try {
      expect(() => store.set(K.ventas, [{ id: 1 }])).not.toThrow();
      expect(() => store.set(K.gastos, [])).not.toThrow();
      await store.flush();

      expect(doBackup.mock.calls).toEqual([[K.ventas, '[{"id":1}]'], [K.gastos, '[]']]);
      expect(eventos).toHaveBeenCalledTimes(2);
      expect(alerta).toHaveBeenCalledTimes(1);
      expect(alerta).toHaveBeenCalledWith(AVISO_LLENO);
      // The unstored value lives on in memory with the host's store, for the screens and snapshots.
      expect(store.get(K.ventas, null)).toEqual(stillReadable ? [{ id: 1 }] : null);
    } finally {
      quitar();
      window.removeEventListener(STORAGE_FULL_EVENT, eventos);
    }
  });

  test('a successful write asks for a scheduled snapshot, never an immediate one', async () => {
    conHost();
    const doBackup = vi.fn();
    const scheduleBackup = vi.fn();
    setBackupHooks({ doBackup, scheduleBackup });
    store.set(K.theme, 'light');
    await store.flush();
    expect(scheduleBackup).toHaveBeenCalledTimes(1);
    expect(doBackup).not.toHaveBeenCalled();
  });
});

describe('corrupt stored text', () => {
  function Ventas() {
    const [ventas] = usePersist(K.ventas);
    return <p>{`ventas: ${JSON.stringify(ventas)}`}</p>;
  }

  test('reads as the default and is overwritten by the holder at once', async () => {
    const p = conHost({ [K.ventas]: '[{"id":1},' });
    expect(store.get(K.ventas, 'defecto')).toBe('defecto');
    render(<Ventas />);
    expect(screen.getByText('ventas: []')).toBeTruthy();
    await act(() => store.flush());
    expect(p.mapa.get(K.ventas)).toBe('[]');
  });

  test('a setter change writes the whole value again', async () => {
    const p = conHost();
    let poner;
    function Tema() {
      const [t, setT] = usePersist(K.theme);
      poner = setT;
      return <p>{t}</p>;
    }
    render(<Tema />);
    act(() => poner((t) => (t === 'dark' ? 'light' : 'dark')));
    expect(screen.getByText('light')).toBeTruthy();
    await act(() => store.flush());
    expect(p.de('store_set').map((a) => a.value)).toEqual(['"dark"', '"light"']);
  });
});

describe('start-up', () => {
  test('with the bridge: the map is loaded before reads, and writes schedule a snapshot 4000 ms later', async () => {
    const p = puenteFalso({ store: { [K.bcv]: '101.5', [K.theme]: '"light"' } });
    await iniciarStore(ventanaFalsa(p));
    expect(store.get(K.theme)).toBe('light');
    vi.useFakeTimers();
    store.set(K.theme, 'dark');
    await vi.advanceTimersByTimeAsync(3999);
    expect(p.de('backup_write')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.de('backup_write')).toHaveLength(1);
    const doc = JSON.parse(p.de('backup_write')[0].contents);
    expect(doc.data).toEqual({ [K.bcv]: '101.5', [K.theme]: '"dark"' });
  });

  test('without the bridge: localStorage', async () => {
    await iniciarStore(ventanaFalsa(null));
    expect(getEngine()).toBe(localEngine);
    store.set(K.theme, 'light');
    expect(localStorage.getItem(K.theme)).toBe('"light"');
  });

  test('a store that cannot be loaded is never overwritten: writes take the storage-full path', async () => {
    const p = puenteFalso({ store: { [K.ventas]: '[{"id":7}]' }, rechaza: (c) => c === 'store_load' });
    const win = ventanaFalsa(p);
    await iniciarStore(win);
    expect(getEngine()).toBe(motorNoDisponible);
    const eventos = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, eventos);
    store.set(K.ventas, []);
    window.removeEventListener(STORAGE_FULL_EVENT, eventos);
    await store.flush();
    expect(store.get(K.ventas, 'defecto')).toBe('defecto');
    expect(eventos).toHaveBeenCalledTimes(1);
    expect(p.de('store_set')).toHaveLength(0);
    expect(p.mapa.get(K.ventas)).toBe('[{"id":7}]');
  });

  test('before the window closes: pending writes reach the host, then one last snapshot holds them', async () => {
    const p = puenteFalso();
    const win = ventanaFalsa(p);
    await iniciarStore(win);
    store.set(K.ventas, [{ id: 1 }]);
    store.set(K.gastos, [{ id: 2 }]);
    await win.__velkCerrar();
    expect(p.mapa.get(K.gastos)).toBe('[{"id":2}]');
    const escritos = p.llamadas.map((l) => l.command);
    expect(escritos.lastIndexOf('store_set')).toBeLessThan(escritos.indexOf('backup_write'));
    expect(JSON.parse(p.de('backup_write')[0].contents).data[K.gastos]).toBe('[{"id":2}]');
  });

  test('page hidden schedules a snapshot; before unload sends pending writes and snapshots at once', async () => {
    const p = puenteFalso();
    const win = ventanaFalsa(p);
    await iniciarStore(win);
    vi.useFakeTimers();
    win.document.visibilityState = 'hidden';
    win.document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(4000);
    expect(p.de('backup_write')).toHaveLength(1);

    store.set(K.ventas, [1]);
    store.set(K.gastos, [2]);
    win.dispatchEvent(new Event('beforeunload'));
    expect(p.de('store_set').map((a) => a.key)).toEqual([K.ventas, K.gastos]);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.de('backup_write')).toHaveLength(2);
  });
});

describe('refused writes reach the host once it accepts again', () => {
  test('retried every few seconds and with every new write, silently, until stored', async () => {
    vi.useFakeTimers();
    let lleno = true;
    const p = puenteFalso({ rechaza: (c) => c === 'store_set' && lleno });
    const alRecuperar = vi.fn();
    setEngine(crearMotorHost(p.invoke, {}, { alRecuperar }));
    const doBackup = vi.fn(() => Promise.resolve(false));
    setBackupHooks({ doBackup, scheduleBackup: vi.fn() });

    store.set(K.ventas, [{ id: 1 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(doBackup).toHaveBeenCalledTimes(1);
    // Every retry fails while the disk is full, without a new report each time.
    await vi.advanceTimersByTimeAsync(REINTENTO_MS * 3);
    expect(p.de('store_set').length).toBe(4);
    expect(doBackup).toHaveBeenCalledTimes(1);

    // A new write carries the refused key with it.
    store.set(K.gastos, [{ id: 2 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.de('store_set').slice(-2).map((a) => a.key)).toEqual([K.gastos, K.ventas]);
    expect(doBackup).toHaveBeenCalledTimes(2);

    // Room again: the next retry stores both latest texts, with no user action, and stops.
    store.set(K.ventas, [{ id: 3 }, { id: 1 }]);
    lleno = false;
    await vi.advanceTimersByTimeAsync(REINTENTO_MS);
    expect(Object.fromEntries(p.mapa)).toEqual({ [K.ventas]: '[{"id":3},{"id":1}]', [K.gastos]: '[{"id":2}]' });
    expect(alRecuperar).toHaveBeenCalled();
    const enviados = p.de('store_set').length;
    await vi.advanceTimersByTimeAsync(REINTENTO_MS * 3);
    expect(p.de('store_set').length).toBe(enviados);
  });

  test('a refused removal is retried as a removal', async () => {
    vi.useFakeTimers();
    let lleno = true;
    const p = puenteFalso({ store: { raruzu_x: '1' }, rechaza: (c) => c === 'store_remove' && lleno });
    setEngine(crearMotorHost(p.invoke, { raruzu_x: '1' }));
    store.del('raruzu_x');
    await vi.advanceTimersByTimeAsync(0);
    expect(p.mapa.has('raruzu_x')).toBe(true);
    lleno = false;
    await vi.advanceTimersByTimeAsync(REINTENTO_MS);
    expect(p.mapa.has('raruzu_x')).toBe(false);
  });
});

describe('the holder does not write back what it just read', () => {
  function Ventas({ onSet }) {
    const [ventas, setVentas] = usePersist(K.ventas);
    onSet.current = setVentas;
    return <p>{`ventas: ${ventas.length}`}</p>;
  }

  test('no store_set at mount for a value read from its text, still a snapshot request; changes are written', async () => {
    const texto = '[{"id":1,"t":"Ñ"}]';
    const p = conHost({ [K.ventas]: texto });
    const scheduleBackup = vi.fn();
    setBackupHooks({ scheduleBackup, doBackup: vi.fn() });
    const espia = vi.spyOn(JSON, 'stringify');
    const onSet = { current: null };
    render(<Ventas onSet={onSet} />);
    await act(() => store.flush());
    expect(espia).not.toHaveBeenCalled();
    espia.mockRestore();
    expect(scheduleBackup).toHaveBeenCalledTimes(1);
    expect(p.de('store_set')).toHaveLength(0);

    act(() => onSet.current((vs) => [{ id: 2 }, ...vs]));
    await act(() => store.flush());
    expect(p.mapa.get(K.ventas)).toBe('[{"id":2},{"id":1,"t":"Ñ"}]');
  });

  test('a text changed since the read (a restore) is written over by the holder', async () => {
    const p = conHost({ [K.ventas]: '[{"id":1}]' });
    const onSet = { current: null };
    store.get(K.ventas, []);
    store.setText(K.ventas, '[{"id":5}]');
    render(<Ventas onSet={onSet} />);
    await act(() => store.flush());
    expect(p.mapa.get(K.ventas)).toBe('[{"id":5}]');
    expect(screen.getByText('ventas: 1')).toBeTruthy();
  });
});
