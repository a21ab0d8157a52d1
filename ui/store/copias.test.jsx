import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, waitFor, cleanup } from '@testing-library/react';
import { store, setEngine, crearMotorHost, setBackupHooks, localEngine } from './store.js';
import { K } from './keys.js';
import { setHost } from './host.js';
import {
  backupStamp, etiquetaCopia, doBackup, scheduleBackup, cancelarBackup, snapshotData, restaurarCopia,
  copiasDe, BACKUP_APP,
} from './copias.js';
import { CopiasAuto } from './CopiasAuto.jsx';
import { puenteFalso } from './puenteFalso.js';

const nombre = (i) => `velk-tienda-202501${String(i).padStart(2, '0')}-120000.json`;

function instalar({ store: inicial = {}, archivos = {}, rechaza } = {}) {
  const p = puenteFalso({ store: inicial, archivos, rechaza });
  setEngine(crearMotorHost(p.invoke, Object.fromEntries(p.mapa)));
  setHost(p);
  setBackupHooks({ doBackup, scheduleBackup });
  return p;
}

/** Lets every queued promise chain (fake bridge answers, pruning deletes) run out. */
const asentar = async () => { for (let i = 0; i < 30; i++) await Promise.resolve(); };

beforeEach(() => {
  setHost(null);
  setBackupHooks(null);
  setEngine(localEngine);
});

afterEach(() => {
  cleanup();
  cancelarBackup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('names and labels', () => {
  test.each([
    [new Date(2025, 2, 5, 9, 7, 31), '20250305-090731'],
    [new Date(1999, 11, 31, 23, 59, 59), '19991231-235959'],
    [new Date(2024, 0, 1, 0, 0, 0), '20240101-000000'],
  ])('stamp of %s is %s', (d, esperado) => {
    expect(backupStamp(d)).toBe(esperado);
  });

  test.each([
    ['velk-tienda-20250305-090731.json', '05/03/2025 09:07:31'],
    ['velk-tienda-20261215-103207.json', '15/12/2026 10:32:07'],
    ['velk-tienda-20251231-2359.json', '31/12/2025 23:59'],
    ['velk-tienda-manual.json', 'velk-tienda-manual.json'],
    ['velk-tienda-2025030-0907.json', 'velk-tienda-2025030-0907.json'],
  ])('label of %s is %s', (n, esperado) => {
    expect(etiquetaCopia(n)).toBe(esperado);
  });

  test('only "velk-tienda-" names are copies, oldest first', () => {
    expect(copiasDe(['notas.txt', nombre(3), 'VELK-tienda-respaldo-2025-01-01.json', nombre(1), 'sub', null]))
      .toEqual([nombre(1), nombre(3)]);
    expect(copiasDe(undefined)).toEqual([]);
  });
});

describe('doBackup', () => {
  test('writes the snapshot document with every "raruzu_" text exactly as stored', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 9, 7, 31) });
    const p = instalar({ store: { [K.ventas]: '[{"id":1,"total":9.99}]', [K.pin]: 'pbkdf2$sha256$1$AA==$BB==' } });
    expect(await doBackup()).toBe(true);
    const [w] = p.de('backup_write');
    expect(w.name).toBe('velk-tienda-20250305-090731.json');
    expect(w.contents).toBe(JSON.stringify({
      app: BACKUP_APP, ver: 1, ts: new Date(2025, 2, 5, 9, 7, 31).getTime(),
      data: { [K.ventas]: '[{"id":1,"total":9.99}]', [K.pin]: 'pbkdf2$sha256$1$AA==$BB==' },
    }));
  });

  test('sixteen copies become fifteen after the next one; foreign files are never deleted', async () => {
    const archivos = { 'a-foreign.json': '{}', 'zz-notes.txt': 'x', 'VELK-tienda-respaldo-2025-01-01.json': '{}' };
    for (let i = 1; i <= 16; i++) archivos[nombre(i)] = '{}';
    const p = instalar({ archivos });
    expect(await doBackup()).toBe(true);
    await asentar();
    expect(p.de('backup_delete').map((a) => a.name)).toEqual([nombre(1), nombre(2)]);
    expect(copiasDe([...p.carpeta.keys()])).toHaveLength(15);
    expect(p.carpeta.has('a-foreign.json') && p.carpeta.has('zz-notes.txt')
      && p.carpeta.has('VELK-tienda-respaldo-2025-01-01.json')).toBe(true);
  });

  test.each([
    ['the write fails', 'backup_write'],
    ['the listing fails', 'backup_list'],
  ])('answers false when %s, and deletes nothing', async (_, cmd) => {
    const archivos = {};
    for (let i = 1; i <= 20; i++) archivos[nombre(i)] = '{}';
    const p = instalar({ archivos, rechaza: (c) => c === cmd });
    expect(await doBackup()).toBe(false);
    expect(p.de('backup_delete')).toHaveLength(0);
  });

  test('a failed delete still answers true', async () => {
    const archivos = {};
    for (let i = 1; i <= 16; i++) archivos[nombre(i)] = '{}';
    instalar({ archivos, rechaza: (c) => c === 'backup_delete' });
    expect(await doBackup()).toBe(true);
  });

  test('without the host: false at once, and scheduling does nothing', async () => {
    vi.useFakeTimers();
    expect(await doBackup()).toBe(false);
    scheduleBackup();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('the text of a write that failed stands in for the stored one', () => {
    instalar({ store: { [K.ventas]: '[]', [K.gastos]: '[]' } });
    expect(snapshotData(K.ventas, '[{"id":5}]')).toEqual({ [K.ventas]: '[{"id":5}]', [K.gastos]: '[]' });
  });
});

/** The fake bridge with the host's backup_snapshot: its stored texts, the extra texts, in order. */
function instalarConCopiaEnHost(opciones) {
  const p = instalar(opciones);
  const invoke = p.invoke;
  const conCopia = {
    ...p,
    async invoke(command, args) {
      if (command !== 'backup_snapshot') return invoke(command, args);
      p.llamadas.push({ command, args });
      const data = { ...Object.fromEntries(p.mapa), ...JSON.parse(args.extra) };
      const miembros = Object.entries(data).map(([k, v]) => `${JSON.stringify(k)}:${JSON.stringify(v)}`);
      return invoke('backup_write', { name: args.name, contents: `${args.head}${miembros.join(',')}}}` });
    },
  };
  setEngine(crearMotorHost(conCopia.invoke, Object.fromEntries(p.mapa)));
  setHost(conCopia);
  return p;
}

describe('snapshots built by the host', () => {
  test('once the queued writes are stored, the host writes the very document the page would build', async () => {
    const p = instalarConCopiaEnHost({ store: { raruzu_bcv: '36.5', raruzu_ventas: '[]' } });
    store.set('raruzu_ventas', [{ n: 'Blusa "roja" 👚\n' }]);
    store.set('raruzu_tema', 'oscuro');
    expect(await doBackup()).toBe(true);
    expect(p.de('backup_snapshot')).toHaveLength(1);
    expect(p.de('backup_write')).toHaveLength(1); // the fake host's own file write
    const [nombreArchivo, contenido] = [...p.carpeta.entries()][0];
    expect(nombreArchivo).toBe(p.de('backup_snapshot')[0].name);
    const { ts } = JSON.parse(contenido);
    expect(contenido).toBe(JSON.stringify({ app: BACKUP_APP, ver: 1, ts, data: snapshotData() }));
  });

  test('while a write is refused, or for a failed write, the page builds the snapshot with its own texts', async () => {
    const p = instalarConCopiaEnHost({
      store: { raruzu_bcv: '36.5' },
      rechaza: (c, a) => c === 'store_set' && a.key === 'raruzu_ventas',
    });
    store.set('raruzu_ventas', [1]);
    await store.flush();
    await asentar();
    const escritos = () => [...p.carpeta.values()].map((t) => JSON.parse(t).data);
    // The refusal itself asked for a snapshot with the refused text.
    expect(escritos()).toContainEqual({ raruzu_bcv: '36.5', raruzu_ventas: '[1]' });
    p.carpeta.clear();
    expect(await doBackup()).toBe(true);
    expect(escritos()).toEqual([{ raruzu_bcv: '36.5', raruzu_ventas: '[1]' }]);
    expect(p.de('backup_snapshot')).toHaveLength(0);
  });
});

describe('scheduled snapshots', () => {
  test('a burst of writes less than 4000 ms apart gives one snapshot, 4000 ms after the last', async () => {
    vi.useFakeTimers();
    const p = instalar();
    for (let i = 0; i < 5; i++) {
      store.set(K.ventas, [i]);
      await vi.advanceTimersByTimeAsync(3000);
    }
    expect(p.de('backup_write')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(999);
    expect(p.de('backup_write')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.de('backup_write')).toHaveLength(1);
    expect(JSON.parse(p.de('backup_write')[0].contents).data[K.ventas]).toBe('[4]');
    await vi.advanceTimersByTimeAsync(20000);
    expect(p.de('backup_write')).toHaveLength(1);
  });
});

describe('restore', () => {
  const copia = (data) => JSON.stringify({ app: 'raruzu', ver: 1, ts: 1, data });

  test('writes the texts as they are, skips what is not a "raruzu_" text, leaves absent keys alone', async () => {
    const p = instalar({
      store: { [K.ventas]: '[{"id":1}]', [K.gastos]: '[{"id":9}]' },
      archivos: { [nombre(1)]: copia({ [K.ventas]: '[{"id":2}]', [K.pin]: '4826', [K.theme]: 7, otra_clave: '"x"' }) },
    });
    const recargar = vi.fn();
    expect(await restaurarCopia(nombre(1), { alTerminar: recargar })).toBe(true);
    expect(recargar).toHaveBeenCalledTimes(1);
    await store.flush();
    expect(Object.fromEntries(p.mapa)).toEqual({
      [K.ventas]: '[{"id":2}]', [K.gastos]: '[{"id":9}]', [K.pin]: '4826',
    });
    expect(p.de('backup_write')).toHaveLength(0); // no backup request of its own
  });

  test.each([
    ['not JSON', 'esto no es json {'],
    ['a missing file', undefined],
  ])('%s: false, nothing written, no reload', async (_, contenido) => {
    const archivos = contenido === undefined ? {} : { [nombre(1)]: contenido };
    const p = instalar({ store: { [K.ventas]: '[]' }, archivos });
    const recargar = vi.fn();
    expect(await restaurarCopia(nombre(1), { alTerminar: recargar })).toBe(false);
    expect(recargar).not.toHaveBeenCalled();
    expect(p.de('store_set')).toHaveLength(0);
  });

  test('JSON without data restores nothing but still reloads', async () => {
    const p = instalar({ archivos: { [nombre(1)]: '[1,2]' } });
    const recargar = vi.fn();
    expect(await restaurarCopia(nombre(1), { alTerminar: recargar })).toBe(true);
    expect(recargar).toHaveBeenCalled();
    expect(p.de('store_set')).toHaveLength(0);
  });
});

describe('CopiasAuto', () => {
  test('renders nothing without the host', () => {
    const { container } = render(<CopiasAuto />);
    expect(container.innerHTML).toBe('');
  });

  test('lists the eight newest copies, newest first, never foreign files', async () => {
    const archivos = { 'zzz-otra.json': '{}' };
    for (let i = 1; i <= 20; i++) archivos[nombre(i)] = '{}';
    instalar({ archivos });
    render(<CopiasAuto />);
    const lista = await screen.findByRole('list');
    const filas = [...lista.querySelectorAll('li span')].map((s) => s.textContent);
    expect(filas).toEqual([20, 19, 18, 17, 16, 15, 14, 13].map((d) => `${d}/01/2025 12:00:00`));
    expect(screen.getAllByRole('button', { name: 'Restaurar' })).toHaveLength(8);
    expect(screen.queryByText('zzz-otra.json')).toBeNull();
  });

  test('with no copy the list is absent; "Respaldar ahora" saves one and lists it', async () => {
    const p = instalar();
    render(<CopiasAuto />);
    expect(screen.getByText('Copias automáticas en este equipo (se guardan solas al usar la app).')).toBeTruthy();
    await waitFor(() => expect(p.de('backup_list')).toHaveLength(1));
    expect(screen.queryByRole('list')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Respaldar ahora' }));
    expect(screen.getByText('Guardando…')).toBeTruthy();
    expect(await screen.findByText('Copia guardada ✓')).toBeTruthy();
    expect(await screen.findAllByRole('button', { name: 'Restaurar' })).toHaveLength(1);
  });

  test('"Respaldar ahora" says "No se pudo" when the write fails', async () => {
    instalar({ rechaza: (c) => c === 'backup_write' });
    render(<CopiasAuto />);
    fireEvent.click(screen.getByRole('button', { name: 'Respaldar ahora' }));
    expect(await screen.findByText('No se pudo')).toBeTruthy();
  });

  test('restoring asks first; a copy that is not JSON shows "No se pudo leer la copia" and changes nothing', async () => {
    const p = instalar({ store: { [K.ventas]: '[]' }, archivos: { [nombre(1)]: 'roto' } });
    const confirmar = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<CopiasAuto />);
    const boton = await screen.findByRole('button', { name: 'Restaurar' });
    fireEvent.click(boton);
    expect(confirmar).toHaveBeenCalledWith('¿Restaurar esta copia automática? Se reemplazan los datos actuales y la app se recarga.');
    await asentar();
    expect(p.de('backup_read')).toHaveLength(0);
    fireEvent.click(boton);
    expect(await screen.findByText('No se pudo leer la copia')).toBeTruthy();
    expect(p.de('store_set')).toHaveLength(0);
  });
});
