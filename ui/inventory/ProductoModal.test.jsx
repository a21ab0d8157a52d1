import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup } from '@testing-library/react';
import { K } from '../store/keys.js';
import { productosIniciales } from '../model/catalogo.js';
import { ProductoModal } from './ProductoModal.jsx';
import { setHost } from '../host/cliente.js';

// Shrinking a picture needs a real canvas (the browser tests check it); here it is a fixed JPEG.
vi.mock('./foto.js', async (original) => ({ ...(await original()), comprimirImg: vi.fn(async () => 'data:image/jpeg;base64,/9j/AA==') }));

const abrir = (producto, extra = {}) => {
  const onSave = vi.fn();
  const onClose = vi.fn();
  render(<ProductoModal producto={producto} onSave={onSave} onClose={onClose} {...extra} />);
  return { onSave, onClose };
};
const campo = (ph) => screen.getByPlaceholderText(ph);
const escribir = (el, value) => fireEvent.change(el, { target: { value } });
const guardar = () => screen.getByRole('button', { name: 'Guardar' });
const precioInputs = () => [screen.getByLabelText(/^Costo/), screen.getByLabelText(/^Precio de venta/)];
const tallas = () => screen.getAllByLabelText('Talla').map((i) => i.value);

beforeEach(() => localStorage.clear());
afterEach(() => { cleanup(); vi.restoreAllMocks(); });

describe('ProductoModal', () => {
  it('opens a new product with its defaults and saves with just a name and a price', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1741200000000);
    const { onSave } = abrir(null);
    expect(screen.getByRole('dialog', { name: 'Nuevo producto' })).toBeTruthy();
    expect(document.activeElement).toBe(campo('Ej: Vestido midi floral'));
    expect(screen.getByRole('button', { name: 'Vestidos' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Ícono' }).textContent).toBe('👕');
    expect(guardar().disabled).toBe(true);
    escribir(campo('Ej: Vestido midi floral'), '  Falda plisada ');
    escribir(precioInputs()[1], '15');
    expect(guardar().disabled).toBe(false);
    fireEvent.click(guardar());
    expect(onSave).toHaveBeenCalledWith({ id: 1741200000000, name: 'Falda plisada', cat: 'Vestidos', emoji: '👕',
      cost: 0, price: 15, variants: [{ talla: 'M', color: '', stock: 1 }] });
  });

  it.each(['0', '-2', ''])('keeps "Guardar" disabled with the price "%s"', (precio) => {
    const { onSave } = abrir(null);
    escribir(campo('Ej: Vestido midi floral'), 'Falda');
    escribir(precioInputs()[1], precio);
    expect(guardar().disabled).toBe(true);
    fireEvent.click(guardar());
    expect(onSave).not.toHaveBeenCalled();
  });

  it('refuses two rows with the same size and colour, with a message naming them', () => {
    abrir(productosIniciales()[0]);
    expect(screen.getByRole('dialog', { name: 'Editar producto' })).toBeTruthy();
    expect(guardar().disabled).toBe(false);
    escribir(screen.getAllByLabelText('Talla')[2], ' M ');
    expect(screen.getByRole('alert').textContent)
      .toBe('Hay dos filas con la misma talla y color (M · Rosa). Cámbialas o bórralas para guardar.');
    expect(guardar().disabled).toBe(true);
    escribir(screen.getAllByLabelText('Color')[2], 'Azul');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(guardar().disabled).toBe(false);
  });

  it('runs of sizes and rows: clothing after a blank row, then footwear', () => {
    abrir(null);
    fireEvent.click(screen.getByRole('button', { name: '＋ Agregar talla/color' }));
    expect(tallas()).toEqual(['M', '']);
    fireEvent.click(screen.getByRole('button', { name: '+ Ropa S–XXL' }));
    expect(tallas()).toEqual(['M', 'XS', 'S', 'L', 'XL', 'XXL']);
    expect(screen.getAllByLabelText('Stock').map((i) => i.value)).toEqual(['1', '0', '0', '0', '0', '0']);
    fireEvent.click(screen.getByRole('button', { name: '+ Calzado 35–44' }));
    expect(tallas()).toHaveLength(16);
    for (let i = 0; i < 16; i++) fireEvent.click(screen.getAllByRole('button', { name: 'Quitar fila' })[0]);
    escribir(campo('Ej: Vestido midi floral'), 'x');
    escribir(precioInputs()[1], '5');
    expect(guardar().disabled).toBe(true);
  });

  it('with no cost hides the pricing line; with cost 9 shows suggestions, "Ganas" and the traffic light', () => {
    abrir(null);
    escribir(precioInputs()[1], '22');
    expect(screen.queryByTestId('linea-precio')).toBeNull();
    escribir(precioInputs()[0], '9');
    expect(screen.getByText('Ganas $13.00 (144.44%)').style.color).toBe('rgb(46, 216, 163)');
    expect(screen.getByTestId('semaforo').textContent).toBe('59% · margen sano');
    fireEvent.click(screen.getByRole('button', { name: '×1.5 ($13.50)' }));
    expect(precioInputs()[1].value).toBe('13.5');
    expect(screen.getByTestId('semaforo').textContent).toBe('33% · ajustado');
    escribir(precioInputs()[1], '8');
    expect(screen.getByText('Ganas $-1.00 (-11.11%)').style.color).toBe('rgb(229, 72, 77)');
    // -12.5 % rounds towards positive infinity
    expect(screen.getByTestId('semaforo').textContent).toBe('-12% · pierdes o casi');
  });

  it('reads the traffic-light thresholds from the stored finance settings', () => {
    localStorage.setItem(K.finanzas, JSON.stringify({ margenManual: null, semaforo: { amarillo: 60, verde: 80 } }));
    abrir({ ...productosIniciales()[0] });
    expect(screen.getByTestId('semaforo').textContent).toBe('59% · pierdes o casi');
  });

  it('Enter typed by a scanner in the barcode field neither saves nor closes', () => {
    const { onSave, onClose } = abrir(productosIniciales()[6]);
    const cod = campo('Escanéalo aquí con tu lector o escríbelo');
    escribir(cod, '   ');
    const ev = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    cod.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(guardar());
    expect('codigo' in onSave.mock.calls[0][0]).toBe(false);
  });

  it('saves typed stocks as whole numbers, never negative', () => {
    const { onSave } = abrir(null);
    escribir(campo('Ej: Vestido midi floral'), 'x');
    escribir(precioInputs()[1], '5');
    fireEvent.click(screen.getByRole('button', { name: '+ Calzado 35–44' }));
    const stocks = screen.getAllByLabelText('Stock');
    escribir(stocks[0], '2.7');
    escribir(stocks[1], '-3');
    escribir(stocks[2], '');
    expect(screen.getAllByText('= 2')).toHaveLength(1);
    expect(screen.getAllByText('= 0')).toHaveLength(1);
    fireEvent.click(guardar());
    expect(onSave.mock.calls[0][0].variants.slice(0, 3).map((v) => v.stock)).toEqual([2, 0, 0]);
  });

  it('reads cost and price with a decimal comma, and refuses a cost that would silently save as 0', () => {
    const { onSave } = abrir(null);
    escribir(campo('Ej: Vestido midi floral'), 'Falda');
    const [costo, precio] = precioInputs();
    escribir(precio, '22,5');
    escribir(costo, 'nueve');
    expect(screen.getByRole('alert').textContent).toBe('Escribe solo el número, con coma o punto para los decimales (ej: 2,5).');
    expect(guardar().disabled).toBe(true);
    escribir(costo, '9,5');
    expect(screen.getByText('= $9.50')).toBeTruthy();
    expect(screen.getByText('= $22.50')).toBeTruthy();
    fireEvent.click(guardar());
    expect(onSave.mock.calls[0][0]).toMatchObject({ cost: 9.5, price: 22.5 });
  });

  it('refuses an absurd price or stock with its reason', () => {
    abrir(null);
    escribir(campo('Ej: Vestido midi floral'), 'Falda');
    escribir(precioInputs()[1], '1e308');
    expect(screen.getByRole('alert').textContent).toMatch(/^Escribe solo el número/);
    escribir(precioInputs()[1], '5000000');
    expect(screen.getByRole('alert').textContent).toBe('Monto demasiado alto: el máximo es $1.000.000.00.');
    escribir(precioInputs()[1], '15');
    escribir(screen.getAllByLabelText('Stock')[0], '999999');
    expect(screen.getByRole('alert').textContent).toBe('Cantidad demasiado alta: el máximo es 100.000.');
    expect(guardar().disabled).toBe(true);
  });

  it('closes with Escape, dropping the working copy', () => {
    const { onClose, onSave } = abrir(productosIniciales()[0]);
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSave).not.toHaveBeenCalled();
  });

  it('chooses an emoji from the picker, which then closes', () => {
    const { onSave } = abrir({ ...productosIniciales()[0] });
    fireEvent.click(screen.getByRole('button', { name: 'Ícono' }));
    expect(screen.getByRole('button', { name: '👗' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '👠' }));
    expect(screen.queryByRole('button', { name: '👗' })).toBeNull();
    fireEvent.click(guardar());
    expect(onSave.mock.calls[0][0]).toMatchObject({ id: 1, emoji: '👠' });
  });

  it('shows a stored photo, and "× Quitar foto" drops it from the saved product', () => {
    const { onSave } = abrir({ ...productosIniciales()[0], img: 'data:image/jpeg;base64,AA' });
    expect(screen.getByRole('button', { name: 'Ícono' }).title).toBe('La foto se muestra en vez del ícono');
    expect(screen.getByRole('button', { name: '📷 Cambiar foto' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '× Quitar foto' }));
    expect(screen.getByRole('button', { name: '📷 Subir foto' })).toBeTruthy();
    fireEvent.click(guardar());
    expect('img' in onSave.mock.calls[0][0]).toBe(false);
  });

  it('offers "Eliminar" only when a delete action is passed', () => {
    const onDelete = vi.fn();
    abrir(productosIniciales()[0], { onDelete });
    fireEvent.click(screen.getByRole('button', { name: /Eliminar/ }));
    expect(onDelete).toHaveBeenCalled();
  });

  describe('a photo chosen with the host', () => {
    const REF = `/__velk/foto/${'c'.repeat(64)}`;
    afterEach(() => setHost(null));
    const elegirFoto = () => fireEvent.change(screen.getByTestId('archivo-foto'),
      { target: { files: [new File(['x'], 'foto.png', { type: 'image/png' })] } });

    it('is kept by the host once, and the saved product carries only its reference', async () => {
      const pedidos = [];
      setHost({ invoke: async (command, args) => { pedidos.push([command, args]); return { ref: REF }; } });
      const { onSave } = abrir(productosIniciales()[0]);
      elegirFoto();
      const foto = await screen.findByTestId('foto-producto');
      expect(foto.getAttribute('src')).toBe(REF);
      expect(pedidos).toEqual([['photo_put', { foto: 'data:image/jpeg;base64,/9j/AA==' }]]);
      fireEvent.click(guardar());
      expect(onSave.mock.calls[0][0].img).toBe(REF);
    });

    it('says so when the host cannot keep it, and the photo stays as it was', async () => {
      const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
      setHost({ invoke: async () => { throw Object.assign(new Error('disco lleno'), { estado: 507, tipo: 'no_space' }); } });
      const { onSave } = abrir(productosIniciales()[0]);
      elegirFoto();
      await vi.waitFor(() => expect(alerta).toHaveBeenCalledWith('No se pudo guardar la foto. Inténtalo de nuevo.'));
      fireEvent.click(guardar());
      expect('img' in onSave.mock.calls[0][0]).toBe(false);
    });
  });
});
