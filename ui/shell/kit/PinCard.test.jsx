import { describe, test, expect, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, act, cleanup } from '@testing-library/react';
import { CambiarPin, PinCard } from './PinCard.jsx';
import { PIN_INICIAL } from './pin.js';

afterEach(cleanup);

function escribir(nueva, repetir) {
  fireEvent.change(screen.getByPlaceholderText('4 a 6 números'), { target: { value: nueva } });
  fireEvent.change(screen.getByPlaceholderText('repite la clave'), { target: { value: repetir } });
}

describe('CambiarPin', () => {
  test('refuses in order with the change-form wording, then saves, empties both fields and says so in green', async () => {
    const cambiarPin = vi.fn(async () => {});
    render(<CambiarPin pin={null} cambiarPin={cambiarPin} />);
    const guardar = screen.getByRole('button', { name: 'Guardar clave' });
    for (const [a, b, texto] of [
      ['12', '12', 'La clave debe tener de 4 a 6 números.'],
      ['0000', '0000', `Esa clave es muy fácil de adivinar. Evita ${PIN_INICIAL}, 0000 o números repetidos.`],
      ['4826', '4827', 'Las dos claves no coinciden.'],
    ]) {
      escribir(a, b);
      fireEvent.click(guardar);
      expect(screen.getByRole('alert').textContent).toBe(texto);
    }
    expect(cambiarPin).not.toHaveBeenCalled();
    escribir('48x26', '4826');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => { fireEvent.keyDown(screen.getByPlaceholderText('repite la clave'), { key: 'Enter' }); });
    expect(cambiarPin).toHaveBeenCalledWith('4826');
    expect(screen.getByRole('status').textContent).toBe('✓ Clave actualizada. Úsala la próxima vez que desbloquees.');
    expect(screen.getByPlaceholderText('4 a 6 números').value).toBe('');
    expect(screen.getByPlaceholderText('repite la clave').value).toBe('');
  });
});

describe('PinCard', () => {
  test('without cambiarPin the initial PIN opens the entry card, with its defaults', async () => {
    const onUnlock = vi.fn();
    render(<PinCard pin={null} onUnlock={onUnlock} />);
    expect(screen.getByText('Zona protegida')).toBeTruthy();
    expect(screen.getByText('Esta sección es solo para el dueño o encargado. Ingresa el PIN.')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('••••'));
    fireEvent.change(screen.getByPlaceholderText('••••'), { target: { value: PIN_INICIAL } });
    await act(async () => { fireEvent.keyDown(screen.getByPlaceholderText('••••'), { key: 'Enter' }); });
    expect(onUnlock).toHaveBeenCalledTimes(1);
  });
});

describe('PinCard with a plain PIN from older data', () => {
  test.each([
    ['4826', '4826'],
    ['604173', '604173'],
  ])('stored %s: entry mode, a wrong entry is refused and rewrites nothing, the right one is rehashed before opening', async (guardado, pin) => {
    const orden = [];
    const cambiarPin = vi.fn(async (p) => { orden.push(`cambiarPin ${p}`); });
    const onUnlock = vi.fn(() => { orden.push('onUnlock'); });
    render(<PinCard pin={guardado} onUnlock={onUnlock} cambiarPin={cambiarPin} />);
    const campo = screen.getByPlaceholderText('••••');
    fireEvent.change(campo, { target: { value: '1357' } });
    await act(async () => { fireEvent.keyDown(campo, { key: 'Enter' }); });
    expect(screen.getByRole('alert').textContent).toBe('PIN incorrecto');
    expect(campo.value).toBe('');
    expect(orden).toEqual([]);
    fireEvent.change(campo, { target: { value: pin } });
    await act(async () => { fireEvent.keyDown(campo, { key: 'Enter' }); });
    expect(orden).toEqual([`cambiarPin ${pin}`, 'onUnlock']);
  });

  test('a stored plain PIN equal to the initial one asks for a new PIN first', () => {
    render(<PinCard pin={PIN_INICIAL} onUnlock={() => {}} cambiarPin={async () => {}} />);
    expect(screen.getByText('Crea tu clave de dueño')).toBeTruthy();
  });
});
