import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/react';
import { productosIniciales } from '../model/catalogo.js';
import { fijarBcv } from '../model/money.js';
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { CatalogoWA } from './CatalogoWA.jsx';
import { hasta } from '../test-support/esperar.js';

const PERFIL = { nombre: 'Moda Luna', ig: '@lunamoda', tel: '0414-5551234' };
function abrir(productos = productosIniciales(), perfil = PERFIL) {
  store.set(K.productos, productos);
  store.set(K.perfil, perfil);
  fijarBcv(40);
  return render(<CatalogoWA />);
}
const previa = () => screen.getByTestId('vista-previa').textContent;
const botones = () => [screen.getByRole('button', { name: /Copiar mensaje|¡Copiado!/ }),
  screen.getByRole('button', { name: /Abrir en WhatsApp/ })];
// The copy is done once the button says so (the clipboard answers later than the click).
const copiado = () => hasta(() => expect(botones()[0].textContent).toContain('¡Copiado!'));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date(2025, 2, 5, 11, 0));
});
afterEach(() => { cleanup(); vi.useRealTimers(); vi.restoreAllMocks(); });

describe('CatalogoWA', () => {
  it('with nothing in stock says so and disables both buttons', () => {
    abrir([{ ...productosIniciales()[0], variants: [{ talla: 'M', color: '', stock: 0 }] }]);
    expect(screen.getByText('Piezas con stock (0)')).toBeTruthy();
    expect(screen.getByText('No hay piezas con stock. Agrega inventario primero.')).toBeTruthy();
    expect(previa()).toBe('Elige al menos una pieza…');
    expect(botones().every((b) => b.disabled)).toBe(true);
  });

  it('starts with every product in stock chosen; unticking all empties the message', () => {
    const productos = productosIniciales().slice(0, 2);
    productos[1] = { ...productos[1], variants: [{ talla: '30', color: 'Azul', stock: 0 }] };
    abrir(productos);
    expect(screen.getByText('Piezas con stock (1)')).toBeTruthy();
    expect(screen.queryByText('Jean mom fit')).toBeNull();
    expect(previa()).toBe(['*MODA LUNA* 🛍️', '_Catálogo del 5 de marzo_', '', '*VESTIDOS*',
      '👗 Vestido midi floral — *$22.00* (Bs 880.00)', '   Tallas: M, L · Rosa', '',
      '📲 Escríbenos para apartar el tuyo', '📸 Instagram: @lunamoda', '📞 0414-5551234'].join('\n'));
    fireEvent.click(screen.getByRole('checkbox', { name: /Vestido midi floral/ }));
    expect(previa()).toBe('Elige al menos una pieza…');
    expect(botones().every((b) => b.disabled)).toBe(true);
  });

  it('the two options take the bolívar amounts and the sizes lines out', () => {
    abrir();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Precios en Bs' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Tallas disponibles' }));
    expect(previa()).not.toMatch(/Bs |Tallas:/);
    expect(previa()).toContain('👟 Zapato deportivo — *$38.00*\n');
  });

  it('copies with the clipboard and shows "¡Copiado!" for 1800 ms', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    abrir();
    fireEvent.click(botones()[0]);
    await copiado();
    expect(writeText).toHaveBeenCalledWith(previa());
    act(() => { vi.advanceTimersByTime(1799); });
    expect(botones()[0].textContent).toContain('¡Copiado!');
    act(() => { vi.advanceTimersByTime(1); });
    expect(botones()[0].textContent).toContain('Copiar mensaje');
  });

  it.each([
    ['the clipboard refuses', { writeText: () => Promise.reject(new Error('no')) }],
    ['there is no clipboard', undefined],
  ])('falls back to a temporary text area when %s, and confirms all the same', async (_, cb) => {
    Object.defineProperty(navigator, 'clipboard', { value: cb, configurable: true });
    let texto = null;
    document.execCommand = vi.fn(() => { texto = document.querySelector('textarea').value; return true; });
    abrir();
    fireEvent.click(botones()[0]);
    await copiado();
    expect(document.execCommand).toHaveBeenCalledWith('copy');
    expect(texto).toBe(previa());
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('opens the click-to-chat address with the whole message encoded', () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    abrir(productosIniciales().slice(4, 5), { nombre: '', ig: '', tel: '' });
    fireEvent.click(botones()[1]);
    expect(open).toHaveBeenCalledWith(`https://wa.me/?text=${encodeURIComponent(previa())}`, '_blank');
    expect(decodeURIComponent(open.mock.calls[0][0].split('?text=')[1])).toBe(['*MI TIENDA* 🛍️',
      '_Catálogo del 5 de marzo_', '', '*ACCESORIOS*', '👜 Cartera bandolera — *$19.00* (Bs 760.00)',
      '   Tallas: Único · Marrón', '', '📲 Escríbenos para apartar el tuyo'].join('\n'));
  });

  it('shows product names as text', () => {
    const p = { ...productosIniciales()[0], name: '<img src=x onerror=alert(1)>' };
    const { container } = abrir([p]);
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(container.querySelector('img')).toBeNull();
  });
});
