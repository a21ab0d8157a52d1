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

/**
 * The fake bridge with the host's store_splice: UTF-8 byte positions, and the host's refusals
 * (absent key, range outside the text, a cut inside a character).
 */
function conEmpalme(inicial, cargado = inicial, { rechazaEmpalme = () => false, rechaza } = {}) {
  const p = puenteFalso({ store: inicial, rechaza });
  const invoke = async (command, args) => {
    if (command !== 'store_splice') return p.invoke(command, args);
    p.llamadas.push({ command, args });
    await Promise.resolve();
    if (rechazaEmpalme(args) || !p.mapa.has(args.key)) throw new Error('rechazado: store_splice');
    const b = new TextEncoder().encode(p.mapa.get(args.key));
    const at = Number(args.at);
    const fin = at + Number(args.remove);
    const corte = (i) => i === b.length || (b[i] & 0xc0) !== 0x80;
    if (!/^\d+$/.test(args.at) || !/^\d+$/.test(args.remove) || fin > b.length || !corte(at) || !corte(fin)) {
      throw new Error('rechazado: store_splice');
    }
    const dec = new TextDecoder('utf-8', { fatal: true });
    p.mapa.set(args.key, dec.decode(b.subarray(0, at)) + args.insert + dec.decode(b.subarray(fin)));
    return null;
  };
  setEngine(crearMotorHost(invoke, cargado));
  return p;
}

describe('long texts are sent as the change of their middle', () => {
  const N = 40000;
  const base = `[${'a'.repeat(N)}😀${'é'.repeat(N)}]`;
  const casos = [
    ['prepend', `{"n":1}${base}`, 7],
    ['append', `${base}{"n":1}`, 7],
    ['an edit in the middle', base.replace('😀', '€x€'), 3],
    ['a deletion', base.replace('a😀é', ''), 0],
    ['an emoji changed in its low half (cut after a high surrogate)', base.replace('😀', '😁'), 2],
    ['an emoji changed in its high half (cut before a low surrogate)', base.replace('😀', '\u{1FA00}'), 2],
    ['an emoji inserted beside an emoji', base.replace('😀', '😀😀'), 2],
    ['everything replaced', '"x"'.repeat(30000), 90000],
  ];
  test.each(casos)('%s: the host ends with the map text, by a splice', async (_, nuevo, largo) => {
    const p = conEmpalme({ raruzu_ventas: base });
    store.setText('raruzu_ventas', nuevo);
    await store.flush();
    expect(p.mapa.get('raruzu_ventas')).toBe(nuevo);
    expect(p.de('store_set')).toHaveLength(0);
    expect(p.de('store_splice')).toHaveLength(1);
    // Only the changed middle travels.
    expect(p.de('store_splice')[0].insert).toHaveLength(largo);
  });

  test('writes queued and in flight are each measured against what the host holds when sent', async () => {
    const p = conEmpalme({ raruzu_ventas: base, raruzu_productos: base });
    store.setText('raruzu_ventas', `1${base}`); // goes at once
    store.setText('raruzu_productos', `${base}2`);
    store.setText('raruzu_ventas', `21${base}`); // waits behind the first, coalesced
    store.setText('raruzu_ventas', `321${base}3`);
    await store.flush();
    expect(p.mapa.get('raruzu_ventas')).toBe(`321${base}3`);
    expect(p.mapa.get('raruzu_productos')).toBe(`${base}2`);
    expect(p.de('store_splice').map((a) => [a.key, a.insert])).toEqual([
      ['raruzu_ventas', '1'], ['raruzu_productos', '2'], ['raruzu_ventas', '32'],
    ].map(([k, i]) => [k, expect.stringContaining(i)]));
    expect(p.de('store_set')).toHaveLength(0);
  });

  test('a key the host lacks, or a short text, goes whole', async () => {
    // Loaded by the page but gone from the host: the splice is refused and the whole text follows.
    const p = conEmpalme({}, { raruzu_ventas: base });
    store.setText('raruzu_ventas', `1${base}`);
    store.setText('raruzu_nuevo', base);
    store.setText('raruzu_bcv', '40');
    await store.flush();
    expect(p.de('store_set').map((a) => a.key)).toEqual(['raruzu_ventas', 'raruzu_nuevo', 'raruzu_bcv']);
    expect(Object.fromEntries(p.mapa)).toEqual({ raruzu_ventas: `1${base}`, raruzu_nuevo: base, raruzu_bcv: '40' });
    // Now the host holds them: the next change is a splice.
    store.setText('raruzu_nuevo', `${base}x`);
    await store.flush();
    expect(p.de('store_splice').map((a) => a.key)).toEqual(['raruzu_ventas', 'raruzu_nuevo']);
    expect(p.mapa.get('raruzu_nuevo')).toBe(`${base}x`);
  });

  test('a refused splice is sent whole; a refused whole text takes the storage-full path and is then sent whole', async () => {
    let lleno = true;
    const p = conEmpalme({ raruzu_ventas: base }, undefined, {
      rechazaEmpalme: () => true,
      rechaza: (c) => c === 'store_set' && lleno,
    });
    const avisos = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, avisos);
    try {
      store.set('raruzu_ventas', ['x'.repeat(N * 2)]);
      await store.flush();
      expect(avisos).toHaveBeenCalledTimes(1);
      expect(p.de('store_set').map((x) => x.value)).toEqual([JSON.stringify(['x'.repeat(N * 2)])]);
      expect(p.mapa.get('raruzu_ventas')).toBe(base);
      lleno = false;
      store.setText('raruzu_ventas', `${base}!`);
      await store.flush();
      expect(p.mapa.get('raruzu_ventas')).toBe(`${base}!`);
      // After a refusal the host's text is unknown: the retry goes whole, never as a splice.
      expect(p.de('store_splice')).toHaveLength(1);
    } finally {
      window.removeEventListener(STORAGE_FULL_EVENT, avisos);
    }
  });

  test('the host is up to date with the map only while its texts and key order are known to match', async () => {
    const p = conEmpalme({ raruzu_a: '1', raruzu_b: '2' });
    const motor = getEngine();
    expect(motor.hostAlDia()).toBe(true);
    store.setText('raruzu_a', '3');
    expect(motor.hostAlDia()).toBe(false); // a write on its way
    await store.flush();
    expect(motor.hostAlDia()).toBe(true);
    // Removed and written again while queued: the host keeps the key first, the map moves it last.
    store.setText('raruzu_b', '4');
    store.del('raruzu_a');
    store.setText('raruzu_a', '5');
    await store.flush();
    expect(store.keys()).toEqual(['raruzu_b', 'raruzu_a']);
    expect([...p.mapa.keys()]).toEqual(['raruzu_a', 'raruzu_b']);
    expect(motor.hostAlDia()).toBe(false);
  });

  test('after despachar no text is taken as known, so later writes go whole', async () => {
    const p = conEmpalme({ raruzu_ventas: base, raruzu_a: '1' });
    store.setText('raruzu_a', '2'); // in flight
    store.setText('raruzu_ventas', `1${base}`); // waiting: despachar sends it whole
    store.despachar();
    await store.flush();
    await new Promise((r) => setTimeout(r, 0));
    store.setText('raruzu_ventas', `21${base}`);
    await store.flush();
    expect(p.de('store_set').map((x) => x.key)).toEqual(['raruzu_a', 'raruzu_ventas', 'raruzu_ventas']);
    expect(p.de('store_splice')).toHaveLength(0);
    expect(p.mapa.get('raruzu_ventas')).toBe(`21${base}`);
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
