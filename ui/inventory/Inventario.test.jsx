import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, within, cleanup } from '@testing-library/react';
import { productosIniciales } from '../model/catalogo.js';
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { Inventario } from './Inventario.jsx';

// The catalogue as stored, read back after each of the screen's changes.
let actual;
let dejarDeOir = () => {};
function abrir(inicial = productosIniciales()) {
  store.set(K.productos, inicial);
  actual = store.get(K.productos);
  dejarDeOir = store.suscribir(K.productos, () => { actual = store.get(K.productos); });
  return render(<Inventario />);
}
const filasProducto = () => screen.queryAllByTestId('producto');
const nombresVisibles = () => filasProducto().map((f) => within(f).getByTestId('nombre').textContent);
const grupos = () => screen.queryAllByRole('heading', { level: 2 }).map((h) => h.textContent);
const figuras = () => ['Invertido (costo)', 'Valor a la venta', 'Ganancia potencial']
  .map((l) => screen.getByText(l).nextSibling.textContent);

beforeEach(() => localStorage.clear());
afterEach(() => { cleanup(); vi.restoreAllMocks(); dejarDeOir(); });

describe('Inventario', () => {
  it('an empty catalogue shows zero figures, one chip, no restock and the empty card', () => {
    abrir([]);
    expect(figuras()).toEqual(['$0.00', '$0.00', '$0.00']);
    expect(screen.getByRole('button', { name: 'Todas · 0' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '⚠️ Por reponer (0)' })).toBeTruthy();
    expect(screen.getByText('No hay productos todavía. Toca “＋ Nuevo producto”.')).toBeTruthy();
  });

  it('keeps figures and chip counts while searching, and hides the group headers', () => {
    abrir();
    expect(figuras()).toEqual(['$433.00', '$1.055.00', '$622.00']);
    expect(grupos()).toEqual(['ACCESORIOS', 'CALZADO', 'PANTALONES', 'TOPS', 'VESTIDOS']);
    fireEvent.change(screen.getByPlaceholderText('🔍 Buscar…'), { target: { value: 'zz' } });
    expect(grupos()).toEqual([]);
    expect(screen.getByText('No hay productos todavía. Toca “＋ Nuevo producto”.')).toBeTruthy();
    expect(figuras()).toEqual(['$433.00', '$1.055.00', '$622.00']);
    expect(screen.getByRole('button', { name: 'Tops · 2' })).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('🔍 Buscar…'), { target: { value: '7591234' } });
    expect(nombresVisibles()).toEqual(['Zapato deportivo']);
  });

  it('shows stock status colours and the restock filter with its empty text', () => {
    const v = (stock) => [{ talla: 'U', color: '', stock }];
    abrir([
      { id: 1, name: 'Cero', cat: 'Tops', emoji: '👕', cost: 1, price: 2, variants: v(0) },
      { id: 2, name: 'Tres', cat: 'Tops', emoji: '👕', cost: 1, price: 2, variants: v(3) },
      { id: 3, name: 'Cuatro', cat: 'Tops', emoji: '👕', cost: 1, price: 2, variants: v(4) },
    ]);
    expect(screen.getByText('Agotado').style.color).toBe('rgb(229, 72, 77)');
    expect(screen.getByText('3 en stock').style.color).toBe('rgb(245, 166, 35)');
    expect(screen.getByText('4 en stock').style.fontWeight).toBe('400');
    const toggle = screen.getByRole('button', { name: '⚠️ Por reponer (2)' });
    fireEvent.click(toggle);
    expect(nombresVisibles()).toEqual(['Cero', 'Tres']);
    fireEvent.change(screen.getByPlaceholderText('🔍 Buscar…'), { target: { value: 'cuatro' } });
    expect(screen.getByText('🎉 Nada por reponer con este filtro.')).toBeTruthy();
  });

  it('sorts by each order from the selector', () => {
    abrir();
    const orden = screen.getByRole('combobox', { name: 'Orden' });
    fireEvent.change(orden, { target: { value: 'stock' } });
    expect(nombresVisibles().slice(0, 3)).toEqual(['Tacones nude', 'Cartera bandolera', 'Vestido midi floral']);
    fireEvent.change(orden, { target: { value: 'az' } });
    expect(nombresVisibles()[0]).toBe('Camisa manga larga');
    expect(grupos()).toEqual([]);
  });

  it('adjusts a variant with − and + at once, never below 0, one panel open at a time', () => {
    abrir();
    const fila = () => filasProducto().find((f) => f.textContent.includes('Vestido midi floral'));
    fireEvent.click(within(fila()).getByRole('button', { name: 'Tallas ▾' }));
    fireEvent.click(screen.getByRole('button', { name: 'Restar S · Rosa' }));
    expect(actual[0].variants[0].stock).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Sumar M · Rosa' }));
    fireEvent.click(screen.getByRole('button', { name: 'Sumar M · Rosa' }));
    expect(actual[0].variants.map((v) => v.stock)).toEqual([0, 5, 2]);
    expect(actual.map((p) => p.id)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    const otra = filasProducto().find((f) => f.textContent.includes('Jean mom fit'));
    fireEvent.click(within(otra).getByRole('button', { name: 'Tallas ▾' }));
    expect(screen.getAllByRole('button', { name: '▲ Cerrar' })).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'Restar S · Rosa' })).toBeNull();
  });

  it('shows owner names as text, never as markup', () => {
    const { container } = abrir([{ id: 1, name: '<img src=x onerror=alert(1)>', cat: 'Tops', emoji: '👕', cost: 1,
      price: 2, codigo: '<b>x</b>', variants: [{ talla: 'M', color: '', stock: 1 }] }]);
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
  });

  it('duplicates into a new product: same name, no barcode, stocks 0, appended, first among recent', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1741200000000);
    abrir();
    const fila = filasProducto().find((f) => f.textContent.includes('Zapato deportivo'));
    fireEvent.click(within(fila).getByRole('button', { name: 'Duplicar' }));
    const dlg = screen.getByRole('dialog', { name: 'Nuevo producto' });
    expect(within(dlg).queryByRole('button', { name: /Eliminar/ })).toBeNull();
    fireEvent.click(within(dlg).getByRole('button', { name: 'Guardar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(actual).toHaveLength(8);
    expect(actual[7]).toEqual({ id: 1741200000000, name: 'Zapato deportivo', cat: 'Calzado', emoji: '👟', cost: 16,
      price: 38, variants: [38, 40, 42].map((t) => ({ talla: String(t), color: 'Negro', stock: 0 })) });
    expect(actual[6].codigo).toBe('7591234017');
    fireEvent.change(screen.getByRole('combobox', { name: 'Orden' }), { target: { value: 'nuevo' } });
    expect(nombresVisibles().slice(0, 2)).toEqual(['Zapato deportivo', 'Zapato deportivo']);
    expect(filasProducto()[0].textContent).not.toContain('🔲');
  });

  it('deletes only after confirmation; a refusal keeps the editor with its edits', () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    abrir();
    const fila = filasProducto().find((f) => f.textContent.includes('Jean mom fit'));
    fireEvent.click(within(fila).getByTitle('Editar'));
    const nombre = screen.getByPlaceholderText('Ej: Vestido midi floral');
    fireEvent.change(nombre, { target: { value: 'Jean cambiado' } });
    fireEvent.click(screen.getByRole('button', { name: /Eliminar/ }));
    expect(confirm).toHaveBeenCalledWith('¿Eliminar este producto del inventario?');
    expect(screen.getByPlaceholderText('Ej: Vestido midi floral').value).toBe('Jean cambiado');
    expect(actual).toHaveLength(7);
    fireEvent.click(screen.getByRole('button', { name: /Eliminar/ }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(actual.map((p) => p.id)).toEqual([1, 3, 4, 5, 6, 7]);
  });

  it('editing and cancelling leaves the stored product exactly as it was', () => {
    abrir();
    const antes = structuredClone(actual);
    fireEvent.click(within(filasProducto()[0]).getByTitle('Editar'));
    fireEvent.change(screen.getAllByLabelText('Stock')[0], { target: { value: '50' } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Quitar fila' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(actual).toEqual(antes);
  });

  it('finds products by every word typed, in any order, ignoring accents and case', () => {
    abrir([...productosIniciales(), { id: 9, name: 'Conjunto Niño', cat: 'Niños', emoji: '🧒', cost: 3, price: 9,
      variants: [{ talla: '8', color: '', stock: 2 }] }]);
    for (const q of ['NINO', 'nino conjunto', 'NIÑOS conj']) {
      fireEvent.change(screen.getByPlaceholderText('🔍 Buscar…'), { target: { value: q } });
      expect(nombresVisibles()).toEqual(['Conjunto Niño']);
    }
  });

  it('shows a price or cost stored damaged as such, never as $0.00', () => {
    abrir([{ id: 1, name: 'Roto', cat: 'Tops', emoji: '👕', cost: 'abc', price: null,
      variants: [{ talla: 'M', color: '', stock: 1 }] }]);
    const fila = filasProducto()[0];
    expect(within(fila).getByText('⚠️ monto dañado')).toBeTruthy();
    expect(within(fila).getByText('costo ⚠️ monto dañado')).toBeTruthy();
    expect(fila.textContent).not.toContain('$0.00');
  });

  it('draws only the rows the window shows of a long catalogue, and searching narrows them', () => {
    const muchos = Array.from({ length: 2000 }, (_, i) => ({ id: i + 1, name: `Blusa ${i + 1}`, cat: 'Tops', emoji: '👚',
      cost: 5, price: 12, variants: [{ talla: 'M', color: '', stock: 2 }] }));
    abrir(muchos);
    expect(document.querySelector('[data-filas]').dataset.filas).toBe('2000');
    expect(filasProducto().length).toBeGreaterThan(0);
    expect(filasProducto().length).toBeLessThan(60);
    fireEvent.change(screen.getByPlaceholderText('🔍 Buscar…'), { target: { value: 'blusa 1999' } });
    expect(nombresVisibles()).toEqual(['Blusa 1999']);
    expect(document.querySelector('[data-filas]').dataset.filas).toBe('1');
  });
});
