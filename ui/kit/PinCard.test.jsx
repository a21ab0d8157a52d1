import { describe, test, expect, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, act, cleanup, waitFor } from '@testing-library/react';
import { CambiarPin, PinCard } from './PinCard.jsx';
import { PIN_INICIAL, hashPin, pinLocal } from '../model/pin.js';
import { hasta } from '../test-support/esperar.js';

afterEach(cleanup);

/** A PIN keeper as the host answers (here the page's own, on texts kept outside the card). */
function guardian(pin = null, { ahora = Date.now } = {}) {
  const caja = (t) => ({ texto: t, leer() { return this.texto; }, guardar(x) { this.texto = x; } });
  const guardado = caja(pin);
  const intentos = caja(null);
  const motor = pinLocal({ guardado, intentos, ahora });
  return { motor, guardado, intentos };
}

const campo = () => screen.getByPlaceholderText('••••');

/**
 * Types an entry and waits for the keeper's answer: the field emptied (refused), or `abierto()`.
 * The wait turns the event loop itself: a test that fakes setInterval (the card's countdown)
 * would stop waitFor's own polling, leaving it to catch the change by chance.
 */
async function teclear(valor, abierto = () => false) {
  fireEvent.change(campo(), { target: { value: valor } });
  await act(async () => { fireEvent.keyDown(campo(), { key: 'Enter' }); });
  await hasta(() => expect(campo().value === '' || abierto()).toBe(true));
}

function escribir(nueva, repetir, actual) {
  if (actual !== undefined) fireEvent.change(screen.getByPlaceholderText('la que usas hoy'), { target: { value: actual } });
  fireEvent.change(screen.getByPlaceholderText('4 a 6 números'), { target: { value: nueva } });
  fireEvent.change(screen.getByPlaceholderText('repite la clave'), { target: { value: repetir } });
}

describe('CambiarPin', () => {
  test('refuses in order with the change-form wording, asks for the current PIN, then saves and says so in green', async () => {
    const g = guardian(await hashPin('4826', 1000));
    const cambiar = vi.spyOn(g.motor, 'cambiar');
    render(<CambiarPin motor={g.motor} />);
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
    expect(cambiar).not.toHaveBeenCalled();

    escribir('97531', '97531', '1111');
    await act(async () => { fireEvent.click(guardar); });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('La clave actual no es correcta.'));
    expect(screen.getByPlaceholderText('la que usas hoy').value).toBe('');

    escribir('48x26', '4826', '4826');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => { fireEvent.keyDown(screen.getByPlaceholderText('repite la clave'), { key: 'Enter' }); });
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('✓ Clave actualizada. Úsala la próxima vez que desbloquees.'));
    expect(cambiar).toHaveBeenLastCalledWith('4826', '4826');
    expect(screen.getByPlaceholderText('4 a 6 números').value).toBe('');
    expect(screen.getByPlaceholderText('repite la clave').value).toBe('');
  });
});

describe('PinCard', () => {
  test('while the initial PIN is in force: the entry card opens with it, or the create card first when asked to', async () => {
    const onUnlock = vi.fn();
    const g = guardian();
    const { unmount } = render(<PinCard motor={g.motor} onUnlock={onUnlock} />);
    expect(await screen.findByText('Zona protegida')).toBeTruthy();
    expect(screen.getByText('Esta sección es solo para el dueño o encargado. Ingresa el PIN.')).toBeTruthy();
    expect(document.activeElement).toBe(campo());
    await teclear(PIN_INICIAL, () => onUnlock.mock.calls.length > 0);
    expect(onUnlock).toHaveBeenCalledTimes(1);
    unmount();
    render(<PinCard motor={g.motor} onUnlock={onUnlock} crear />);
    expect(await screen.findByText('Crea tu clave de dueño')).toBeTruthy();
  });

  test('says "PIN incorrecto" for a wrong entry and opens for the right one; nothing opens when the keeper does not answer', async () => {
    const onUnlock = vi.fn();
    const g = guardian('4826');
    render(<PinCard motor={g.motor} onUnlock={onUnlock} crear />);
    await screen.findByText('Zona protegida');
    await teclear('1357');
    expect(screen.getByRole('alert').textContent).toBe('PIN incorrecto');
    expect(campo().value).toBe('');
    // A plain PIN from older data is hashed before the card opens.
    await teclear('4826', () => onUnlock.mock.calls.length > 0);
    expect(onUnlock).toHaveBeenCalledTimes(1);
    cleanup();
    const mudo = { estado: async () => { throw new Error('sin host'); }, comprobar: async () => { throw new Error('sin host'); } };
    render(<PinCard motor={mudo} onUnlock={onUnlock} crear />);
    await screen.findByText('Zona protegida');
    await teclear('4826');
    expect(onUnlock).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').textContent).toBe('No se pudo comprobar la clave. Intenta de nuevo.');
  });
});

describe('PinCard after wrong entries', () => {
  test('waits as long as the keeper says, counting down, and again after a reload', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      vi.setSystemTime(1_000_000);
      const onUnlock = vi.fn();
      const g = guardian(await hashPin('4826', 1000));
      const { unmount } = render(<PinCard motor={g.motor} onUnlock={onUnlock} />);
      await screen.findByPlaceholderText('••••');
      for (let i = 0; i < 4; i++) await teclear('1111');
      expect(campo().disabled).toBe(false);
      await teclear('1111');
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 0:30 para volver a intentar.');
      expect(campo().disabled).toBe(true);
      expect(screen.getByRole('button', { name: 'Entrar' }).disabled).toBe(true);
      act(() => { vi.advanceTimersByTime(10_000); });
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 0:20 para volver a intentar.');

      // A reload: the card asks the keeper again, still waiting.
      unmount();
      render(<PinCard motor={g.motor} onUnlock={onUnlock} />);
      await screen.findByPlaceholderText('••••');
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 0:20 para volver a intentar.');
      act(() => { vi.advanceTimersByTime(20_000); });
      expect(screen.queryByRole('alert')).toBeNull();
      await teclear('1111');
      expect(screen.getByRole('alert').textContent).toBe('Demasiados intentos fallidos. Espera 1:00 para volver a intentar.');
      act(() => { vi.advanceTimersByTime(60_000); });
      await teclear('4826', () => onUnlock.mock.calls.length > 0);
      expect(onUnlock).toHaveBeenCalledTimes(1);
      expect(g.intentos.texto).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  }, 30000);
});

describe('a new PIN the keeper could not store', () => {
  const rechaza = { estado: async () => ({ inicial: true, espera: 0 }), cambiar: async () => { throw new Error('no hay espacio'); } };
  test.each([
    ['the create card', () => <PinCard motor={rechaza} onUnlock={() => {}} crear />, 'Nueva clave (4 a 6 números)', 'Repite la clave', 'Crear clave y entrar'],
    ['the change form', () => <CambiarPin motor={rechaza} />, 'Nueva clave', 'Repetir clave', 'Guardar clave'],
  ])('is said on %s, and the PIN typed stays to try again', async (_, pantalla, nueva, repite, boton) => {
    render(pantalla());
    fireEvent.change(await screen.findByLabelText(nueva, { exact: true }), { target: { value: '4826' } });
    fireEvent.change(screen.getByLabelText(repite, { exact: true }), { target: { value: '4826' } });
    await act(async () => { screen.getByRole('button', { name: boton }).click(); });
    expect((await screen.findByRole('alert')).textContent).toBe('No se pudo guardar la clave. Intenta de nuevo.');
    expect(screen.getByRole('button', { name: boton }).disabled).toBe(false);
    expect(screen.getByLabelText(nueva, { exact: true }).value).toBe('4826');
  });
});
