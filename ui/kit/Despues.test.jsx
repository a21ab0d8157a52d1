import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { Despues } from './Despues.jsx';

afterEach(() => {
  cleanup();
  delete window.requestIdleCallback;
  delete window.cancelIdleCallback;
});

describe('what lies below the window', () => {
  it('is drawn once the page is idle, its place kept until then, and stays drawn', () => {
    const ociosos = [];
    window.requestIdleCallback = (fn) => ociosos.push(fn);
    window.cancelIdleCallback = () => {};
    const { container, rerender } = render(<><p>arriba</p><Despues alto={900}><p>abajo</p></Despues></>);
    expect(screen.getByText('arriba')).toBeTruthy();
    expect(screen.queryByText('abajo')).toBeNull();
    expect(container.lastChild.style.minHeight).toBe('900px');
    act(() => { for (const fn of ociosos.splice(0)) fn(); });
    expect(screen.getByText('abajo')).toBeTruthy();
    rerender(<><p>arriba</p><Despues alto={900}><p>abajo, otra vez</p></Despues></>);
    expect(screen.getByText('abajo, otra vez')).toBeTruthy();
    expect(ociosos).toEqual([]);
  });

  it('is drawn after the next frame where the browser has no idle time', async () => {
    render(<Despues><p>abajo</p></Despues>);
    expect(screen.queryByText('abajo')).toBeNull();
    expect(await screen.findByText('abajo')).toBeTruthy();
  });
});
