import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { arrancar } from './arrancar.jsx';
import { esDocumentoDelPrograma, iniciarStore } from './arranque.js';
import { AVISO } from '../store/avisos.js';
import { getEngine, localEngine, motorNoDisponible, store } from '../store/store.js';
import { K } from '../store/keys.js';
import { puenteFalso } from '../test-support/puenteFalso.js';
import { cancelarBackup } from '../backup/copias.js';

// The screens themselves are not what starts here: a stand-in tells the shell was mounted.
vi.mock('./App.jsx', () => ({ App: () => <div data-testid="tienda">tienda</div> }));
vi.mock('../sell/VentasAbiertas.jsx', () => ({ VentasAbiertas: () => null }));

/** A page at `protocol//host`: its own events and document, and the bridge once it is given one. */
function pagina(protocol, host) {
  const win = new EventTarget();
  win.document = new EventTarget();
  win.document.visibilityState = 'visible';
  win.alert = vi.fn();
  win.requestAnimationFrame = (f) => setTimeout(f, 0);
  win.location = { protocol, host, reload: vi.fn() };
  return win;
}

let root;
beforeEach(() => {
  const div = document.createElement('div');
  document.body.appendChild(div);
  root = createRoot(div);
});
afterEach(() => {
  act(() => root.unmount());
  cleanup();
  cancelarBackup();
  document.body.innerHTML = '';
});

describe('which pages are the program\'s own document', () => {
  it.each([
    ['the Linux window', 'velk:', 'app', true],
    ['the Windows window', 'https:', 'velk.invalid', true],
    ['another host under the same name', 'https:', 'velk.invalid.example.com', false],
    ['the Windows name over plain http', 'http:', 'velk.invalid', false],
    ['the document opened as a file', 'file:', '', false],
    ['a developer\'s server', 'http:', 'localhost:5173', false],
  ])('%s', (_, protocol, host, propio) => {
    expect(esDocumentoDelPrograma(pagina(protocol, host))).toBe(propio);
  });
});

describe('the program\'s own document without its bridge', () => {
  it('says so, keeps nothing in the web view\'s storage, and starts on the host once the bridge is there', async () => {
    const win = pagina('https:', 'velk.invalid');
    arrancar(root, { win, esperasPuente: [20, 20, 20, 20, 20, 20, 20, 20] });
    expect((await screen.findByRole('alert')).textContent).toBe(AVISO.sinPuente);
    expect(getEngine()).toBe(motorNoDisponible);
    store.set(K.theme, 'solo-aqui');
    expect(window.localStorage.length, 'nothing written to the web view\'s own storage').toBe(0);

    const p = puenteFalso({ store: { [K.theme]: '"light"' } });
    win.velkHost = p;
    expect(await screen.findByTestId('tienda')).toBeTruthy();
    expect(screen.queryByText(AVISO.sinPuente)).toBeNull();
    expect(p.de('store_load')).toHaveLength(1);
    expect(store.get(K.theme)).toBe('light');
    expect(win.location.reload).not.toHaveBeenCalled();
  });

  it('after its last look the document loads itself again, for a new document that gets the bridge', async () => {
    const win = pagina('velk:', 'app');
    arrancar(root, { win, esperasPuente: [10, 20] });
    await waitFor(() => expect(win.location.reload).toHaveBeenCalledTimes(1));
    expect(screen.getByRole('alert').textContent).toBe(AVISO.sinPuente);
    expect(window.localStorage.length).toBe(0);
  });

  it('a plain browser keeps the store in its own storage, as before', async () => {
    const win = pagina('file:', '');
    expect(await iniciarStore(win)).toEqual({ estado: 'ok' });
    expect(getEngine()).toBe(localEngine);
  });
});

describe('a store the host could not open at start', () => {
  it('opens no shop: it says why, and "Reintentar" starts again', async () => {
    const win = pagina('velk:', 'app');
    const p = puenteFalso({ rechaza: (c) => c === 'store_load' });
    win.velkHost = p;
    arrancar(root, { win });
    const aviso = await screen.findByRole('alert');
    expect(aviso.textContent).toContain('VELK no puede abrir sus datos');
    expect(aviso.textContent).toContain('rechazado: store_load');
    expect(screen.queryByTestId('tienda')).toBeNull();
    screen.getByRole('button', { name: 'Reintentar' }).click();
    expect(win.location.reload).toHaveBeenCalledTimes(1);
    expect(p.de('store_write')).toHaveLength(0);
  });
});
