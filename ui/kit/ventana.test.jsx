import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { useVentana } from './ventana.js';

// Items 50 px high in a list whose top stands 300 px down a 768 px window: the window shows the
// list's first 468 px, items 0 … 9; with the 800 px margin, items 0 … 25.
const ALTO = 50;
const estimar = () => ALTO;
function Lista({ items, nombre }) {
  const v = useVentana({ cantidad: items.length, estimar, lista: items, nombre });
  const out = [];
  for (let i = v.inicio; i < v.fin; i++) out.push(<div key={items[i]} data-testid="item">{items[i]}</div>);
  return <div ref={v.refLista} style={{ paddingTop: v.antes, paddingBottom: v.despues }}>{out}</div>;
}
const hechos = (prefijo, n) => Array.from({ length: n }, (_, i) => `${prefijo}${i}`);
const dibujados = () => screen.queryAllByTestId('item').map((el) => el.textContent);

let ociosos;
beforeEach(() => {
  ociosos = [];
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect');
  listaEn(300);
  window.requestIdleCallback = (fn) => ociosos.push(fn);
  window.cancelIdleCallback = () => {};
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.requestIdleCallback;
  delete window.cancelIdleCallback;
});
const ocioso = () => act(() => { for (const fn of ociosos.splice(0)) fn(); });
const listaEn = (top) => HTMLElement.prototype.getBoundingClientRect.mockReturnValue({ top, bottom: 0, left: 0, right: 0,
  width: 0, height: 0 });
// The next frame, in which the list reads where it stands.
const cuadro = () => act(() => new Promise((ok) => requestAnimationFrame(() => ok())));

describe('a long list drawn a window at a time', () => {
  it('draws first only what the window shows, then the margin when the page is idle', async () => {
    render(<Lista items={hechos('a', 1000)} />);
    expect(dibujados()).toEqual(hechos('a', 10));
    await cuadro();
    expect(dibujados()).toEqual(hechos('a', 10));
    ocioso();
    expect(dibujados()).toEqual(hechos('a', 26));
  });

  it('drawn again under its name, starts where it stood in the page, the page scrolled since', async () => {
    const { unmount } = render(<Lista items={hechos('a', 1000)} nombre="prueba" />);
    await cuadro();
    unmount();
    // Scrolled 500 px down, the list's top is 200 px above the window: items 4 … 19 show. What
    // the list would read now is not read before its first drawing.
    const scrollY = Object.getOwnPropertyDescriptor(window, 'scrollY');
    Object.defineProperty(window, 'scrollY', { value: 500, configurable: true });
    window.dispatchEvent(new Event('scroll'));
    listaEn(5000);
    try {
      render(<Lista items={hechos('a', 1000)} nombre="prueba" />);
      expect(dibujados()).toEqual(hechos('a', 20).slice(4));
    } finally {
      if (scrollY) Object.defineProperty(window, 'scrollY', scrollY);
      else delete window.scrollY;
      window.dispatchEvent(new Event('scroll'));
    }
  });

  it('draws a new list (a search typed) as a first drawing of what the window shows', async () => {
    const { rerender } = render(<Lista items={hechos('a', 1000)} />);
    await cuadro();
    ocioso();
    rerender(<Lista items={hechos('b', 500)} />);
    expect(dibujados()).toEqual(hechos('b', 10));
    ocioso();
    expect(dibujados()).toEqual(hechos('b', 26));
    // The same list again changes nothing.
    rerender(<Lista items={hechos('b', 500).slice()} />);
    ocioso();
    expect(dibujados()).toHaveLength(26);
  });

  it('draws what the window shows of a short list, and nothing of an empty one', () => {
    const { rerender } = render(<Lista items={hechos('a', 3)} />);
    expect(dibujados()).toEqual(hechos('a', 3));
    rerender(<Lista items={[]} />);
    expect(dibujados()).toEqual([]);
  });

  it('adds the margin after the next frame where the browser has no idle time', async () => {
    delete window.requestIdleCallback;
    render(<Lista items={hechos('a', 1000)} />);
    expect(dibujados()).toHaveLength(10);
    await waitFor(() => expect(dibujados()).toHaveLength(26));
  });

  it('draws what comes into the window as the page scrolls before the margin is in', async () => {
    render(<Lista items={hechos('a', 1000)} />);
    await cuadro();
    listaEn(-2000);
    window.dispatchEvent(new Event('scroll'));
    await cuadro();
    // The window shows the list from 2,000 to 2,768 px: items 40 … 55.
    expect(dibujados()).toEqual(hechos('a', 56).slice(40));
    ocioso();
    expect(dibujados()).toEqual(hechos('a', 72).slice(24));
  });
});
