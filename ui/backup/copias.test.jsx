import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, waitFor, cleanup } from '@testing-library/react';
import { store, setEngine, setBackupHooks, localEngine } from '../store/store.js';
import { ERRORES, MSG } from './respaldo.js';
import { K } from '../store/keys.js';
import { setHost } from '../host/cliente.js';
import {
  backupStamp, etiquetaCopia, doBackup, scheduleBackup, cancelarBackup, snapshotData, restaurarCopia,
  copiasDe, copiaAntesDeCambiar, BACKUP_APP, NO_LEIDA,
} from './copias.js';
import { CopiasAuto } from './CopiasAuto.jsx';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { contestadas } from '../test-support/esperar.js';

const nombre = (i) => `velk-tienda-202501${String(i).padStart(2, '0')}-120000.json`;

function instalar({ store: inicial = {}, archivos = {}, rechaza, duenoDentro } = {}) {
  const p = puenteFalso({ store: inicial, archivos, rechaza, duenoDentro });
  instalarPuente(p);
  setHost(p);
  setBackupHooks({ doBackup, scheduleBackup });
  return p;
}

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

  test('only "velk-tienda-" names are copies, in the order the host gives (the order they were written)', () => {
    expect(copiasDe(['notas.txt', nombre(3), 'VELK-tienda-respaldo-2025-01-01.json', nombre(1), 'sub', null]))
      .toEqual([nombre(3), nombre(1)]);
    expect(copiasDe(undefined)).toEqual([]);
  });
});

describe('doBackup', () => {
  test('the host writes the snapshot from its own texts once the queued writes are stored', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 9, 7, 31), toFake: ['Date'] });
    const p = instalar({ store: { [K.ventas]: '[{"id":1,"total":9.99}]', [K.pin]: 'pbkdf2$sha256$1$AA==$BB==' } });
    store.set('raruzu_tema', 'oscuro');
    expect(await doBackup()).toBe(true);
    expect(p.de('backup_write')).toHaveLength(0);
    const [w] = p.de('backup_snapshot');
    // Copies are written compressed: the name says so.
    expect(w.name).toBe('velk-tienda-20250305-090731.json.br');
    expect(p.carpeta.get(w.name)).toBe(JSON.stringify({
      app: BACKUP_APP, ver: 1, ts: new Date(2025, 2, 5, 9, 7, 31).getTime(),
      data: { [K.ventas]: '[{"id":1,"total":9.99}]', [K.pin]: 'pbkdf2$sha256$1$AA==$BB==', raruzu_tema: '"oscuro"' },
    }));
  });

  test('sixteen copies become fifteen after the next one; foreign files are never deleted', async () => {
    const archivos = { 'a-foreign.json': '{}', 'zz-notes.txt': 'x', 'VELK-tienda-respaldo-2025-01-01.json': '{}' };
    for (let i = 1; i <= 16; i++) archivos[nombre(i)] = '{}';
    const p = instalar({ archivos });
    expect(await doBackup()).toBe(true);
    // The deletes are asked for before the copy is called done; the host carries them out after.
    expect(p.de('backup_delete').map((a) => a.name)).toEqual([nombre(1), nombre(2)]);
    await vi.waitFor(() => expect(copiasDe([...p.carpeta.keys()])).toHaveLength(15));
    expect(p.carpeta.has('a-foreign.json') && p.carpeta.has('zz-notes.txt')
      && p.carpeta.has('VELK-tienda-respaldo-2025-01-01.json')).toBe(true);
  });

  test('copies named in the future (a clock run ahead) never push out the copy just written', async () => {
    // Fifteen copies written while the clock said 2027; the clock is now right again.
    const archivos = {};
    for (let i = 1; i <= 15; i++) archivos[`velk-tienda-202701${String(i).padStart(2, '0')}-120000.json`] = '{}';
    const p = instalar({ archivos });
    for (const n of Object.keys(archivos)) await p.invoke('backup_write', { name: n, contents: '{}' });
    vi.useFakeTimers({ now: new Date(2026, 11, 15, 10, 0, 0), toFake: ['Date'] });
    expect(await doBackup()).toBe(true);
    const recien = 'velk-tienda-20261215-100000.json.br';
    expect(p.carpeta.has(recien)).toBe(true);
    expect(p.de('backup_delete').map((a) => a.name)).toEqual(['velk-tienda-20270101-120000.json']);
    await vi.waitFor(() => expect(p.carpeta.has('velk-tienda-20270101-120000.json')).toBe(false));
    expect(p.carpeta.has(recien)).toBe(true);
  });

  test.each([
    ['the snapshot fails', 'backup_snapshot'],
    ['the listing fails', 'backup_copies'],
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

  test('while a write is refused, the page builds the snapshot with its own texts', async () => {
    const p = instalar({ store: { raruzu_bcv: '36.5' }, rechaza: (c) => c === 'store_write' });
    store.set(K.ventas, [1]);
    await store.flush();
    const escritos = () => [...p.carpeta.values()].map((t) => JSON.parse(t).data);
    // The refusal itself asked for a snapshot with the refused text.
    await vi.waitFor(() => expect(escritos()).toContainEqual({ raruzu_bcv: '36.5', [K.ventas]: '[1]' }));
    p.carpeta.clear();
    expect(await doBackup()).toBe(true);
    expect(escritos()).toEqual([{ raruzu_bcv: '36.5', [K.ventas]: '[1]' }]);
  });
});

describe('scheduled snapshots', () => {
  test('a burst of writes less than 4000 ms apart gives one snapshot, 4000 ms after the last', async () => {
    vi.useFakeTimers();
    const p = instalar();
    for (let i = 0; i < 5; i++) {
      store.set(K.ventas, [{ i }]);
      await vi.advanceTimersByTimeAsync(3000);
    }
    expect(p.de('backup_snapshot')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(999);
    expect(p.de('backup_snapshot')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.de('backup_snapshot')).toHaveLength(1);
    expect(JSON.parse([...p.carpeta.values()][0]).data[K.ventas]).toBe('[{"i":4}]');
    await vi.advanceTimersByTimeAsync(20000);
    expect(p.de('backup_snapshot')).toHaveLength(1);
  });
});

describe('copies while changes go on', () => {
  test('too soon after the last copy, the next one comes when its pause is over, whatever changes meanwhile', async () => {
    vi.useFakeTimers();
    const p = puenteFalso();
    let pausa = 60000;
    // The host finds the first automatic copy too soon after the last one.
    const invoke = async (command, args) => {
      if (command === 'backup_snapshot' && args.cuando === 'auto' && pausa) {
        const esperaMs = pausa;
        pausa = 0;
        return { escrita: false, esperaMs };
      }
      return p.invoke(command, args);
    };
    instalarPuente({ ...p, invoke });
    setHost({ invoke });
    setBackupHooks({ doBackup, scheduleBackup });
    const escritas = () => copiasDe([...p.carpeta.keys()]);
    store.set(K.ventas, [{ i: 0 }]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(escritas()).toHaveLength(0);
    for (let i = 1; i <= 5; i++) {
      store.set(K.ventas, [{ i }]);
      await vi.advanceTimersByTimeAsync(10000);
    }
    expect(escritas()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(10000);
    expect(escritas()).toHaveLength(1);
    expect(JSON.parse(p.carpeta.get(escritas()[0])).data[K.ventas]).toBe('[{"i":5}]');
    expect(p.de('backup_snapshot').map((a) => a.cuando)).toEqual(['auto']);
  });
});

describe('restore', () => {
  const copia = (data) => JSON.stringify({ app: 'raruzu', ver: 1, ts: 1, data });

  test('writes the texts as they are in one transaction, ignores foreign keys, leaves absent keys alone', async () => {
    const p = instalar({
      store: { [K.ventas]: '[{"id":1}]', [K.gastos]: '[{"id":9}]' },
      archivos: { [nombre(1)]: copia({ [K.ventas]: '[{"id":2}]', [K.pin]: '4826', otra_clave: 7 }) },
      // Copies are restored from an owner screen: the page has proven the PIN, so the copy's PIN comes back.
      duenoDentro: true,
    });
    const recargar = vi.fn();
    // The copy brings a PIN other than the one in force: the owner is told before it is written.
    const pregunta = vi.spyOn(window, 'confirm').mockReturnValue(true);
    expect(await restaurarCopia(nombre(1), { alTerminar: recargar })).toBeNull();
    expect(pregunta.mock.calls.map(([q]) => q)).toEqual([MSG.otroPinPregunta]);
    expect(recargar).toHaveBeenCalledTimes(1);
    // The host reads the copy itself and writes it in one transaction once checked.
    expect(p.de('import_check').map((a) => a.copia)).toEqual([nombre(1)]);
    expect(p.de('import_apply')).toHaveLength(1);
    expect(p.textos).toEqual({ [K.ventas]: '[{"id":2}]', [K.gastos]: '[{"id":9}]', [K.pin]: '4826' });
    expect(p.de('backup_snapshot')).toHaveLength(0); // no backup request of its own
  });

  test.each([
    ['not JSON', 'esto no es json {', NO_LEIDA],
    ['a missing file', undefined, NO_LEIDA],
    ['JSON without data', '[1,2]', NO_LEIDA],
    ['a member that is not a text', copia({ [K.theme]: 7 }), NO_LEIDA],
    ['a cut catalogue', copia({ [K.theme]: '"dark"', [K.productos]: '[{"id":1,"nombre":"Bl' }), ERRORES.copiaDanada(K.productos)],
  ])('%s: refused with its message, nothing written, no reload', async (_, contenido, mensaje) => {
    const archivos = contenido === undefined ? {} : { [nombre(1)]: contenido };
    const p = instalar({ store: { [K.ventas]: '[]' }, archivos });
    const recargar = vi.fn();
    expect(await restaurarCopia(nombre(1), { alTerminar: recargar })).toBe(mensaje);
    expect(recargar).not.toHaveBeenCalled();
    expect(p.de('import_apply')).toHaveLength(0);
    expect(p.textos).toEqual({ [K.ventas]: '[]' });
  });

  test('the store as it was is copied first, unless the last copy already holds it', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 9, 0, 0), toFake: ['Date'] });
    const p = instalar({ store: { [K.ventas]: '[{"id":1}]' }, archivos: { [nombre(1)]: copia({ [K.ventas]: '[{"id":2}]' }) } });
    setBackupHooks({ copiaAntes: copiaAntesDeCambiar });
    expect(await restaurarCopia(nombre(1), { alTerminar: vi.fn() })).toBeNull();
    const [antes] = p.de('backup_snapshot');
    expect(antes.cuando).toBe('cambios');
    expect(JSON.parse(p.carpeta.get(antes.name)).data).toEqual({ [K.ventas]: '[{"id":1}]' });
    expect(p.llamadas.map((l) => l.command).filter((c) => c.startsWith('import_') || c === 'backup_snapshot'))
      .toEqual(['import_check', 'backup_snapshot', 'import_apply']);
    // A copy of what was restored, then the same restore again: nothing new to copy before it.
    vi.setSystemTime(new Date(2025, 2, 5, 9, 1, 0));
    expect(await doBackup()).toBe(true);
    const copias = copiasDe([...p.carpeta.keys()]).length;
    vi.setSystemTime(new Date(2025, 2, 5, 9, 2, 0));
    expect(await restaurarCopia(nombre(1), { alTerminar: vi.fn() })).toBeNull();
    expect(copiasDe([...p.carpeta.keys()])).toHaveLength(copias);
  });
});

describe('CopiasAuto', () => {
  test('renders nothing without the host', () => {
    const { container } = render(<CopiasAuto />);
    expect(container.innerHTML).toBe('');
  });

  test('lists the eight newest copies, newest written first, never foreign files', async () => {
    const archivos = { 'zzz-otra.json': '{}' };
    for (let i = 1; i <= 20; i++) archivos[nombre(i)] = '{}';
    const p = instalar({ archivos });
    // A copy named in the future (the clock ran ahead) written before the others.
    await p.invoke('backup_write', { name: 'velk-tienda-20991231-000000.json', contents: '{}' });
    for (let i = 1; i <= 20; i++) await p.invoke('backup_write', { name: nombre(i), contents: '{}' });
    render(<CopiasAuto />);
    const lista = await screen.findByRole('list');
    const filas = [...lista.querySelectorAll('li span')].map((s) => s.textContent);
    expect(filas).toEqual([20, 19, 18, 17, 16, 15, 14, 13].map((d) => `${d}/01/2025 12:00:00`));
    expect(screen.getAllByRole('button', { name: 'Restaurar' })).toHaveLength(8);
    expect(screen.queryByText('zzz-otra.json')).toBeNull();
  });

  test('with no copy the list is absent; "Respaldar ahora" saves one and lists it', async () => {
    const p = instalar();
    const respondidas = contestadas(p);
    render(<CopiasAuto />);
    expect(screen.getByText('Copias automáticas en este equipo (se guardan solas al usar la app).')).toBeTruthy();
    // The host has answered the listing: an empty one draws no list.
    await waitFor(() => expect(respondidas).toContain('backup_copies'));
    expect(p.de('backup_copies')).toHaveLength(1);
    expect(screen.queryByRole('list')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Respaldar ahora' }));
    expect(screen.getByText('Guardando…')).toBeTruthy();
    expect(await screen.findByText('Copia guardada ✓')).toBeTruthy();
    expect(await screen.findAllByRole('button', { name: 'Restaurar' })).toHaveLength(1);
  });

  test('"Respaldar ahora" says "No se pudo" when the write fails', async () => {
    instalar({ rechaza: (c) => c === 'backup_snapshot' });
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
    // Refused: the restore never starts (it says "Restaurando…" the moment it does).
    expect(screen.queryByText('Restaurando…')).toBeNull();
    fireEvent.click(boton);
    expect(await screen.findByText('No se pudo leer la copia')).toBeTruthy();
    // Only the confirmed press asked the host for the copy.
    expect(p.de('import_check')).toEqual([expect.objectContaining({ copia: nombre(1) })]);
    expect(p.de('backup_read')).toHaveLength(0);
    expect(p.de('store_import')).toHaveLength(0);
  });
});
