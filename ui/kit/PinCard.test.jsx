import { describe, test, expect, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, act, cleanup } from '@testing-library/react';
import { CambiarPin, PinCard } from './PinCard.jsx';
import { PIN_INICIAL } from '../model/pin.js';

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

describe('PinCard after wrong entries', () => {
  // A count of wrong entries kept outside the card, as the store keeps it across reloads.
  const guardado = () => {
    let texto = null;
    return { leer: () => texto, guardar: (t) => { texto = t; }, get texto() { return texto; } };
  };
  const equivocarse = async (veces) => {
    for (let i = 0; i < veces; i++) {
      fireEvent.change(screen.getByPlaceholderText('••••'), { target: { value: '1111' } });
      await act(async () => { fireEvent.keyDown(screen.getByPlaceholderText('••••'), { key: 'Enter' }); });
    }
  };

  test('waits after the fifth wrong entry with a countdown, longer after each further one, and across a reload', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      vi.setSystemTime(1_000_000);
      const intentos = guardado();
      const onUnlock = vi.fn();
      const { unmount } = render(<PinCard pin="4826" onUnlock={onUnlock} intentos={intentos} />);
      await equivocarse(4);
      expect(screen.getByPlaceholderText('••••').disabled).toBe(false);
      await equivocarse(1);
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 0:30 para volver a intentar.');
      expect(screen.getByPlaceholderText('••••').disabled).toBe(true);
      expect(screen.getByRole('button', { name: 'Entrar' }).disabled).toBe(true);
      act(() => { vi.advanceTimersByTime(10_000); });
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 0:20 para volver a intentar.');

      // A reload: the card starts again from the stored count, still waiting.
      unmount();
      render(<PinCard pin="4826" onUnlock={onUnlock} intentos={intentos} />);
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 0:20 para volver a intentar.');
      act(() => { vi.advanceTimersByTime(20_000); });
      expect(screen.queryByRole('alert')).toBeNull();
      expect(screen.getByPlaceholderText('••••').disabled).toBe(false);

      await equivocarse(1);
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 1:00 para volver a intentar.');
      act(() => { vi.advanceTimersByTime(60_000); });
      fireEvent.change(screen.getByPlaceholderText('••••'), { target: { value: '4826' } });
      await act(async () => { fireEvent.keyDown(screen.getByPlaceholderText('••••'), { key: 'Enter' }); });
      expect(onUnlock).toHaveBeenCalledTimes(1);
      expect(intentos.texto).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test('the right PIN typed while waiting does not open', async () => {
    const intentos = guardado();
    intentos.guardar(JSON.stringify({ fallos: 5, hasta: Date.now() + 30_000 }));
    const onUnlock = vi.fn();
    render(<PinCard pin="4826" onUnlock={onUnlock} intentos={intentos} />);
    const campo = screen.getByPlaceholderText('••••');
    fireEvent.change(campo, { target: { value: '4826' } });
    await act(async () => { fireEvent.keyDown(campo, { key: 'Enter' }); });
    expect(onUnlock).not.toHaveBeenCalled();
  });
});
