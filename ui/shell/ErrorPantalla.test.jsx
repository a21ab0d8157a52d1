import { test, expect, vi, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup } from '@testing-library/react';
import { ErrorPantalla } from './ErrorPantalla.jsx';

afterEach(() => { cleanup(); vi.restoreAllMocks(); });

function Rompe() { throw new Error('registro raro'); }

test('a screen that fails shows the notice in its place, and a new key shows the next screen', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const alVolver = vi.fn();
  const { rerender } = render(<ErrorPantalla key="balance" alVolver={alVolver}><Rompe /></ErrorPantalla>);
  expect(screen.getByRole('alert').textContent).toContain('Esta pantalla no se pudo mostrar.');
  fireEvent.click(screen.getByText('Volver a Inicio'));
  expect(alVolver).toHaveBeenCalledOnce();
  rerender(<ErrorPantalla key="home" alVolver={alVolver}><p>Inicio</p></ErrorPantalla>);
  expect(screen.queryByRole('alert')).toBeNull();
  expect(screen.getByText('Inicio')).toBeTruthy();
});
