import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { productosIniciales } from '../model/catalogo.js';
import { Vender } from './Vender.jsx';
import { store, localEngine, setBackupHooks, setEngine, STORAGE_FULL_EVENT, PLAZO_MS } from '../store/store.js';
import { fijarBcv } from '../model/money.js';
import { motorDelHost } from '../shell/arranque.js';
import * as mapa from '../store/mapa.js';
import { K } from '../store/keys.js';
import { AVISO } from '../store/avisos.js';
import { REINTENTO_MS } from '../host/motorHost.js';
import { nroVenta } from '../model/ventas.js';
import { puenteFalso } from '../test-support/puenteFalso.js';
import { FALLOS } from '../host/cliente.js';
import { PENDIENTE, leerPendientes } from './pendientes.js';
import { cancelarPorGuardar } from './acciones.js';
import { hasta } from '../test-support/esperar.js';

// The sales pending in the page's own storage belong to one test.
afterEach(() => { cleanup(); cancelarPorGuardar(); vi.useRealTimers(); vi.restoreAllMocks(); localStorage.clear(); });

const IVA_OFF = { ivaPct: 16, ivaOn: false, servPct: 10, servOn: false };

// The screen over the store: the lists and settings stored, what the screen stored read back.
function montar({ productos = productosIniciales(), ventas = [], taxCfg = IVA_OFF,
  empaqueCfg = { modo: 'cobrar', precio: 0.5 }, bcv = 92.47 } = {}) {
  store.set(K.productos, productos);
  store.set(K.ventas, ventas);
  store.set(K.taxcfg, taxCfg);
  store.set(K.empaque, empaqueCfg);
  fijarBcv(bcv);
  const estado = {
    get productos() { return store.get(K.productos); },
    get ventas() { return store.get(K.ventas); },
  };
  const imprimirRecibo = vi.fn();
  render(<Vender imprimirRecibo={imprimirRecibo} />);
  return { estado, imprimirRecibo };
}

const buscar = () => screen.getByLabelText('Buscar');
const escanear = (code) => {
  fireEvent.change(buscar(), { target: { value: code } });
  fireEvent.keyDown(buscar(), { key: 'Enter' });
};
const tile = (name) => screen.getByText(name, { selector: '.vn' }).closest('button');
const picker = () => screen.getByRole('dialog');
const tallaBtn = (talla) => within(picker()).getByText(talla).closest('button');
const listados = () => [...document.querySelectorAll('.vender-tile .vn')].map((e) => e.textContent);
const carrito = () => screen.getByText(/^🧾 Carrito/);

describe('product side', () => {
  it('shows the chips in use, prices in both currencies and sold-out tiles', () => {
    const ps = productosIniciales();
    ps[3].variants.forEach((v) => { v.stock = 0; });
    montar({ productos: ps });
    const chips = ['Todas', 'Vestidos', 'Pantalones', 'Tops', 'Calzado', 'Accesorios'];
    for (const c of chips) expect(screen.getByRole('button', { name: c })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Niños' })).toBeNull();
    const vestido = tile('Vestido midi floral');
    expect(within(vestido).getByText('$22.00')).toBeTruthy();
    expect(within(vestido).getByText('Bs 2.034.34')).toBeTruthy();
    expect(within(vestido).getByText('5 en stock')).toBeTruthy();
    expect(tile('Tacones nude').disabled).toBe(true);
    expect(within(tile('Tacones nude')).getByText('Agotado')).toBeTruthy();
  });

  it('filters by chip and by name or code, and shows the empty text', () => {
    montar();
    fireEvent.click(screen.getByRole('button', { name: 'Tops' }));
    expect(listados())
      .toEqual(['Franela oversize', 'Camisa manga larga']);
    fireEvent.click(screen.getByRole('button', { name: 'Todas' }));
    fireEvent.change(buscar(), { target: { value: '759' } });
    expect(listados()).toEqual(['Zapato deportivo']);
    fireEvent.change(buscar(), { target: { value: 'nada de esto' } });
    expect(screen.getByText('No hay productos. Agrégalos en Inventario.')).toBeTruthy();
  });
});

describe('cart limits', () => {
  it('scans into the picker, then directly, then adds nothing, clearing the field each time', () => {
    montar();
    escanear('7591234017');
    expect(buscar().value).toBe('');
    expect(within(picker()).getByText('Zapato deportivo')).toBeTruthy();
    fireEvent.click(tallaBtn('38'));
    fireEvent.click(tallaBtn('38'));
    fireEvent.click(tallaBtn('42'));
    expect(within(tallaBtn('38')).getByText('agotado')).toBeTruthy();
    expect(tallaBtn('38').disabled).toBe(true);
    expect(within(tallaBtn('40')).getByText('3 disp.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    escanear('7591234017');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(carrito().textContent).toBe('🧾 Carrito · 4');
    escanear('7591234017');
    escanear('7591234017');
    escanear('7591234017');
    expect(carrito().textContent).toBe('🧾 Carrito · 6');
    expect(buscar().value).toBe('');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('leaves an unknown code in the field, filtering', () => {
    montar();
    escanear('ZAPATO');
    expect(buscar().value).toBe('ZAPATO');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(listados()).toEqual(['Zapato deportivo']);
    expect(screen.getByText('Toca productos para agregarlos.')).toBeTruthy();
  });

  it('holds a line between 1 and its stock and removes it with ×', () => {
    montar();
    fireEvent.click(tile('Vestido midi floral'));
    expect(tallaBtn('S').disabled).toBe(true);
    fireEvent.click(tallaBtn('L'));
    fireEvent.click(tallaBtn('L'));
    fireEvent.click(tallaBtn('L'));
    expect(within(tallaBtn('L')).getByText('agotado')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    const mas = screen.getByRole('button', { name: 'Agregar una' });
    const cantidad = screen.getByLabelText('Cantidad');
    expect(cantidad.textContent).toBe('2');
    expect(mas.disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Quitar una' }));
    fireEvent.click(screen.getByRole('button', { name: 'Quitar una' }));
    expect(cantidad.textContent).toBe('1');
    expect(screen.getByText('L · Rosa · $22.00')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Quitar línea' }));
    expect(screen.getByText('Toca productos para agregarlos.')).toBeTruthy();
  });
});

describe('checkout', () => {
  const llenar = () => {
    fireEvent.click(tile('Vestido midi floral'));
    fireEvent.click(tallaBtn('M'));
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    fireEvent.click(tile('Jean mom fit'));
    fireEvent.click(tallaBtn('28'));
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
  };

  it('shows the discount, IVA and bag rows and charges with one method', async () => {
    const { estado, imprimirRecibo } = montar({ taxCfg: { ...IVA_OFF, ivaOn: true } });
    llenar();
    fireEvent.click(screen.getByRole('button', { name: '%' }));
    fireEvent.change(screen.getByLabelText('Descuento'), { target: { value: '10' } });
    expect(screen.getByText('Descuento aplicado (10.00%)')).toBeTruthy();
    expect(screen.getByText('-$4.80')).toBeTruthy();
    expect(screen.getByText('IVA (16.00%)')).toBeTruthy();
    expect(screen.getByText('$6.91')).toBeTruthy();
    expect(screen.getByTestId('total').textContent).toBe('$50.11');
    expect(screen.getByText('Bs 4.633.86')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Cobrar bolsa/delivery ($0.50)'));
    expect(screen.getByText('Bolsa/Delivery')).toBeTruthy();
    expect(screen.getByTestId('total').textContent).toBe('$50.61');
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $50.61' }));
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    expect(screen.getByText('2 prendas · ', { exact: false }).textContent).toBe('2 prendas · $50.61 · Efectivo $');
    expect(estado.ventas).toHaveLength(1);
    const v = estado.ventas[0];
    expect([v.subtotal, v.descuento, v.empaque, v.method, v.pagos]).toEqual([48, 4.8, 0.5, 'efectivo', null]);
    expect(v.iva).toBeCloseTo(6.912, 12);
    expect(estado.productos[0].variants.map((x) => x.stock)).toEqual([0, 2, 2]);
    expect(estado.productos[1].variants.map((x) => x.stock)).toEqual([3, 2, 0]);
    fireEvent.click(screen.getByRole('button', { name: /Imprimir recibo/ }));
    expect(imprimirRecibo).toHaveBeenCalledWith(expect.objectContaining({ nro: String(v.id).slice(-5), total: v.total, ivaPct: 16 }));
    fireEvent.click(screen.getByRole('button', { name: 'Nueva venta' }));
    expect(screen.getByText('Toca productos para agregarlos.')).toBeTruthy();
  });

  it('refuses an incomplete split with the amber hint, then takes it', async () => {
    const { estado } = montar();
    llenar();
    fireEvent.click(screen.getByLabelText('🧩 Pago dividido'));
    expect(screen.getByText('Escribe cuánto paga con la primera forma.')).toBeTruthy();
    // A refused "Cobrar" leaves the cart and its button as they were: nothing is on its way.
    const rehusado = () => {
      fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
      expect(screen.getByRole('button', { name: 'Cobrar $48.00' }).disabled).toBe(false);
      expect(carrito().textContent).toBe('🧾 Carrito · 2');
      expect(estado.ventas).toHaveLength(0);
    };
    rehusado();
    fireEvent.change(screen.getByLabelText('Monto primera forma'), { target: { value: '60' } });
    expect(screen.getByText('El resto ($0.00) con:')).toBeTruthy();
    rehusado();
    fireEvent.change(screen.getByLabelText('Monto primera forma'), { target: { value: '20' } });
    expect(screen.queryByText('Escribe cuánto paga con la primera forma.')).toBeNull();
    expect(screen.getByText('Con Efectivo $ paga:')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
    expect(await screen.findByText(/Efectivo \$ \$20\.00 \+ Pago Móvil \$28\.00/)).toBeTruthy();
    expect(estado.ventas[0].pagos).toEqual([{ m: 'efectivo', monto: 20 }, { m: 'pm', monto: 28 }]);
  });

  it('offers the store-borne bag only in "costo" mode and adds it to the cost', async () => {
    const { estado } = montar({ empaqueCfg: { modo: 'costo', precio: '0.5' } });
    llenar();
    expect(screen.queryByText(/Cobrar bolsa/)).toBeNull();
    fireEvent.click(screen.getByLabelText('Lleva bolsa/delivery (costo de la tienda $0.50)'));
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    expect([estado.ventas[0].total, estado.ventas[0].cost, estado.ventas[0].empaque]).toEqual([48, 20.5, 0]);
  });

  it.each([[{ modo: 'cobrar', precio: '' }], [{ modo: 'cobrar', precio: 0 }], [{ modo: 'costo', precio: 'x' }]])(
    'hides the bag option for %j', (empaqueCfg) => {
      montar({ empaqueCfg });
      llenar();
      expect(screen.queryByText(/bolsa\/delivery/)).toBeNull();
    });
});

describe('at the counter', () => {
  const cerrar = () => fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));

  it.each([
    ['its ✕', cerrar],
    ['Escape', () => fireEvent.keyDown(document.activeElement, { key: 'Escape' })],
    ['a click outside', () => fireEvent.click(screen.getByRole('dialog').parentElement)],
  ])('closing the picker with %s gives the focus back to the search', (_, accion) => {
    montar();
    fireEvent.click(tile('Vestido midi floral'));
    fireEvent.click(tallaBtn('M'));
    accion();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(buscar());
  });

  it('a character typed while a button has the focus goes to the search, never to the button', () => {
    montar();
    fireEvent.click(tile('Vestido midi floral'));
    fireEvent.click(tallaBtn('M'));
    cerrar();
    const quitar = screen.getByRole('button', { name: 'Quitar línea' });
    quitar.focus();
    fireEvent.keyDown(quitar, { key: '7' });
    expect(document.activeElement).toBe(buscar());
    // Keys that are commands keep working where the focus is.
    quitar.focus();
    fireEvent.keyDown(quitar, { key: 'Enter' });
    fireEvent.keyDown(quitar, { key: ' ' });
    expect(document.activeElement).toBe(quitar);
  });

  it('a new scan while the picker is open closes it and takes the new product', () => {
    montar();
    fireEvent.click(tile('Vestido midi floral'));
    escanear('7591234017');
    expect(screen.getByRole('dialog', { name: 'Zapato deportivo' })).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Vestido midi floral' })).toBeNull();
  });

  it('finds products by every word typed, in any order, ignoring accents and case', () => {
    const ps = [...productosIniciales(), { id: 9, name: 'Pantalón cargo niño', cat: 'Niños', emoji: '👖', cost: 3, price: 9,
      variants: [{ talla: '8', color: '', stock: 2 }] }];
    montar({ productos: ps });
    for (const q of ['PANTALON NINO', 'nino pantalon', 'ninos cargo']) {
      fireEvent.change(buscar(), { target: { value: q } });
      expect(listados()).toEqual(['Pantalón cargo niño']);
    }
    fireEvent.change(buscar(), { target: { value: 'pantalon nina' } });
    expect(listados()).toEqual([]);
  });

  it('shows 👕 on the cart line of a product stored without an icon', () => {
    const ps = productosIniciales();
    delete ps[4].emoji;
    montar({ productos: ps });
    fireEvent.click(tile('Cartera bandolera'));
    fireEvent.click(tallaBtn('Único'));
    cerrar();
    expect(screen.getByText('👕 Cartera bandolera')).toBeTruthy();
  });

  it('shows a damaged price as such and sells nothing of it', () => {
    const ps = productosIniciales();
    ps[4].price = null;
    ps[4].codigo = '999';
    const { estado } = montar({ productos: ps });
    const cartera = tile('Cartera bandolera');
    expect(within(cartera).getByText('⚠️ monto dañado')).toBeTruthy();
    expect(cartera.disabled).toBe(true);
    escanear('999');
    expect(screen.getByText('Toca productos para agregarlos.')).toBeTruthy();
    expect(estado.ventas).toEqual([]);
  });

  it('reads the discount with a decimal comma, says so, and holds "Cobrar" on a refused text', () => {
    const { estado } = montar();
    fireEvent.click(tile('Vestido midi floral'));
    fireEvent.click(tallaBtn('M'));
    cerrar();
    const desc = screen.getByLabelText('Descuento');
    fireEvent.change(desc, { target: { value: '2,5' } });
    expect(screen.getByTestId('total').textContent).toBe('$19.50');
    expect(screen.getByText('= $2.50')).toBeTruthy();
    fireEvent.change(desc, { target: { value: '1.234,5' } });
    expect(screen.getByRole('alert').textContent).toBe('Escríbelo sin separador de miles (ej: 1234,50).');
    expect(desc.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByTestId('total').textContent).toBe('$22.00');
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $22.00' }));
    expect(estado.ventas).toEqual([]);
  });

  it('takes the cash handed over, in $ or Bs, and shows the change in both currencies', () => {
    montar();
    fireEvent.click(tile('Jean mom fit'));
    fireEvent.click(tallaBtn('28'));
    cerrar();
    const recibido = screen.getByLabelText('Recibido');
    fireEvent.change(recibido, { target: { value: '30' } });
    expect(screen.getByTestId('vuelto').textContent).toBe('Vuelto: $4.00 · Bs 369.88');
    fireEvent.change(recibido, { target: { value: '20,5' } });
    expect(screen.getByTestId('vuelto').textContent).toBe('Falta: $5.50 · Bs 508.58');
    fireEvent.click(within(screen.getByRole('group', { name: 'Moneda recibida' })).getByRole('button', { name: 'Bs' }));
    fireEvent.change(recibido, { target: { value: '2500' } });
    expect(screen.getByTestId('vuelto').textContent).toBe('Vuelto: $1.04 · Bs 95.78');
    fireEvent.click(screen.getAllByRole('button', { name: 'Zelle' })[0]);
    expect(screen.queryByLabelText('Recibido')).toBeNull();
  });

  it('a character typed on the confirmation starts the next sale in the search field', async () => {
    montar();
    fireEvent.click(tile('Jean mom fit'));
    fireEvent.click(tallaBtn('28'));
    cerrar();
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $26.00' }));
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    fireEvent.keyDown(document.body, { key: '7' });
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    expect(document.activeElement).toBe(buscar());
  });

  it('draws only the tiles the window shows of a long catalogue', () => {
    const ps = Array.from({ length: 2000 }, (_, i) => ({ id: i + 1, name: `Blusa ${i + 1}`, cat: 'Tops', emoji: '👚',
      cost: 5, price: 12, variants: [{ talla: 'M', color: '', stock: 2 }] }));
    montar({ productos: ps });
    const caja = document.querySelector('[data-productos]');
    expect(caja.dataset.productos).toBe('2000');
    const dibujados = listados().length;
    expect(dibujados).toBeGreaterThan(0);
    expect(dibujados).toBeLessThan(100);
    fireEvent.change(buscar(), { target: { value: 'blusa 1999' } });
    expect(listados()).toEqual(['Blusa 1999']);
  });
});

describe('the confirmation waits for the host', () => {
  // The screen on a host store whose answers to sale_record the test holds back: `retener` 'antes'
  // holds the request before the host sees it, 'despues' lets the host store the sale and holds
  // its answer.
  function montarConHost({ rechaza = () => false, retener = 'antes' } = {}) {
    const p = puenteFalso({ rechaza, store: { [K.productos]: JSON.stringify(productosIniciales()), [K.ventas]: '[]',
      [K.taxcfg]: JSON.stringify(IVA_OFF), [K.empaque]: JSON.stringify({ modo: 'cobrar', precio: 0.5 }) } });
    const esperas = [];
    const dibujado = [];
    const invoke = (command, args) => {
      if (command !== 'sale_record' || !retener) return p.invoke(command, args);
      // Whether the screen had already been drawn again when the request left.
      dibujado.push(!!screen.queryByRole('button', { name: 'Guardando…' }));
      if (retener === 'antes') return new Promise((res, rej) => { esperas.push({ res, rej }); }).then(() => p.invoke(command, args));
      return p.invoke(command, args).then((r) => new Promise((res, rej) => { esperas.push({ res: () => res(r), rej }); }));
    };
    return p.invoke('store_load', {}).then((cargado) => {
      mapa.vaciar();
      for (const c of cargado.claves) {
        if (Array.isArray(c.f)) mapa.ponerValor(c.k, c.f);
        else mapa.ponerTexto(c.k, c.t);
      }
      setEngine(motorDelHost(invoke, cargado));
      fijarBcv(92.47);
      render(<Vender imprimirRecibo={() => {}} />);
      const soltar = async () => { while (esperas.length) esperas.shift().res(); };
      const cortar = async () => {
        while (esperas.length) esperas.shift().rej(Object.assign(new Error('sin conexion'), { estado: 0 }));
      };
      return { p, soltar, cortar, esperas, dibujado };
    });
  }

  const venderUno = () => {
    fireEvent.click(tile('Vestido midi floral'));
    fireEvent.click(tallaBtn('M'));
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $22.00' }));
  };
  // The request reached the point where the test holds it.
  const esperarPedido = (esperas) => hasta(() => expect(esperas.length).toBeGreaterThan(0));
  // What the cashier reads on the notice over the screen, once it says `texto`.
  const aviso = (texto, { entero = false } = {}) => hasta(() => {
    const t = screen.getByRole('alertdialog').textContent;
    if (entero) expect(t).toBe(texto);
    else expect(t).toContain(texto);
  });
  const soltarPedidos = async (esperas) => {
    await esperarPedido(esperas);
    await act(async () => { while (esperas.length) esperas.shift().res(); });
  };
  // The host holds no sale open any more.
  const nadaAbierto = (p) => hasta(async () => expect(await p.invoke('sale_status', {})).toEqual({ ventas: [] }));
  const ventasEnHost = (p) => JSON.parse(p.mapa.get(K.ventas));
  const stockEnHost = (p) => JSON.parse(p.mapa.get(K.productos))[0].variants[1].stock;
  // The page holds what the host holds.
  const igualQueElHost = (p) => {
    expect(store.get(K.ventas)).toEqual(ventasEnHost(p));
    expect(store.get(K.productos)).toEqual(JSON.parse(p.mapa.get(K.productos)));
  };

  afterEach(() => { setEngine(localEngine); setBackupHooks(null); });

  it('sends the sale as what it is before drawing again, and confirms once the host stored it', async () => {
    const { p, soltar, esperas, dibujado } = await montarConHost();
    venderUno();
    // Read at once on purpose: the request leaves within the click, before the screen is drawn again.
    expect(dibujado).toEqual([false]);
    const boton = await screen.findByRole('button', { name: 'Guardando…' });
    expect(boton.disabled).toBe(true);
    await esperarPedido(esperas);
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    fireEvent.click(boton);
    await act(soltar);
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    // The sale's record and the units it took, never the product's record; announced first.
    await waitFor(() => expect(p.llamadas.map((l) => l.command).filter((c) => c.startsWith('sale_')))
      .toEqual(['sale_announce', 'sale_record', 'sale_settle']));
    const [pedido] = p.de('sale_record');
    const venta = JSON.parse(pedido.venta);
    expect(pedido.stock).toEqual([{ productId: 1, talla: 'M', color: 'Rosa', qty: 1 }]);
    expect(pedido.at).toEqual([0]);
    expect(p.de('store_write')).toEqual([]);
    expect(ventasEnHost(p)).toEqual([venta]);
    expect(stockEnHost(p)).toBe(2);
    igualQueElHost(p);
    await nadaAbierto(p);
  });

  it('two sales in one millisecond are two sales; a number the host says is taken is never told as stored', async () => {
    const ahora = Date.now();
    vi.spyOn(Date, 'now').mockReturnValue(ahora);
    const { p } = await montarConHost({ retener: null });
    venderUno();
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Nueva venta' }));
    venderUno();
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Nueva venta' }));
    const ids = ventasEnHost(p).map((v) => v.id);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(2);
    expect(stockEnHost(p)).toBe(1);
    // Another sale stored under the next number behind this page's back (the page does not hold it).
    const siguiente = Math.max(...ids) + 1;
    await p.invoke('sale_record', { venta: JSON.stringify({ id: siguiente, ts: ahora, total: 99, items: [] }), stock: [], at: [] });
    venderUno();
    expect((await screen.findByRole('alertdialog')).textContent).toContain(AVISO.ventaNoSeGuardo(nroVenta(siguiente)));
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    expect(screen.queryByRole('button', { name: AVISO.reintentar })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: AVISO.volverAlCarrito }));
    expect(carrito().textContent).toBe('🧾 Carrito · 1');
    // Charged again, it takes a number of its own.
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $22.00' }));
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    expect(ventasEnHost(p).map((v) => v.id)).toEqual([siguiente + 1, siguiente, ...ids.slice().sort((a, b) => b - a)]);
    expect(ventasEnHost(p).find((v) => v.id === siguiente).total).toBe(99);
  });

  it('an answer lost after the host stored the sale: "does not know yet", then "stored", and nothing twice', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { p, cortar, esperas } = await montarConHost({ retener: 'despues' });
    venderUno();
    await esperarPedido(esperas);
    await act(cortar);
    await aviso(AVISO.ventaSinSaber);
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    expect(carrito().textContent).toBe('🧾 Carrito · 1');
    const venta = ventasEnHost(p)[0];
    // The host answers again: asked, it says the sale is stored.
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS));
    await soltarPedidos(esperas);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await aviso(`${AVISO.ventaSiGuardada(nroVenta(venta.id))}${AVISO.continuar}`, { entero: true });
    fireEvent.click(screen.getByRole('button', { name: AVISO.continuar }));
    expect(screen.getByText('¡Venta registrada!')).toBeTruthy();
    expect(ventasEnHost(p)).toHaveLength(1);
    expect(stockEnHost(p)).toBe(2);
    igualQueElHost(p);
    // Every sending was the same sale.
    expect(new Set(p.de('sale_record').map((a) => a.venta))).toEqual(new Set([JSON.stringify(venta)]));
  });

  it('an answer lost before the host stored it: "not stored", and "Reintentar" stores that same sale once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { p, cortar, esperas } = await montarConHost();
    venderUno();
    await esperarPedido(esperas);
    await act(cortar);
    await aviso(AVISO.ventaSinSaber);
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS));
    const id = JSON.parse(p.de('sale_announce')[0].venta).id;
    await aviso(AVISO.ventaNoSeGuardo(nroVenta(id)));
    expect(ventasEnHost(p)).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: AVISO.reintentar }));
    await soltarPedidos(esperas);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await hasta(() => expect(screen.getByText('¡Venta registrada!')).toBeTruthy());
    expect(ventasEnHost(p).map((v) => v.id)).toEqual([id]);
    expect(stockEnHost(p)).toBe(2);
    igualQueElHost(p);
  });

  it('"Reintentar" while nobody knows sends the same sale; the host stores it at most once', async () => {
    const { p, cortar, esperas } = await montarConHost({ retener: 'despues' });
    venderUno();
    await esperarPedido(esperas);
    await act(cortar);
    fireEvent.click(await screen.findByRole('button', { name: AVISO.reintentar }));
    await soltarPedidos(esperas);
    const venta = ventasEnHost(p)[0];
    expect(await screen.findByText(AVISO.ventaSiGuardada(nroVenta(venta.id)))).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: AVISO.continuar }));
    expect(screen.getByText('¡Venta registrada!')).toBeTruthy();
    expect(ventasEnHost(p)).toHaveLength(1);
    expect(stockEnHost(p)).toBe(2);
    igualQueElHost(p);
  });

  it('back to the cart once the sale is known not stored: the next "Cobrar" is a new sale', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { p, cortar, soltar, esperas } = await montarConHost();
    venderUno();
    await esperarPedido(esperas);
    await act(cortar);
    await aviso(AVISO.ventaSinSaber);
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS));
    fireEvent.click(await hasta(() => screen.getByRole('button', { name: AVISO.volverAlCarrito })));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(carrito().textContent).toBe('🧾 Carrito · 1');
    await act(() => vi.advanceTimersByTimeAsync(1));
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $22.00' }));
    await esperarPedido(esperas);
    await act(soltar);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await hasta(() => expect(screen.getByText('¡Venta registrada!')).toBeTruthy());
    const [primera, segunda] = p.de('sale_announce').map((a) => JSON.parse(a.venta).id);
    expect(segunda).not.toBe(primera);
    expect(ventasEnHost(p).map((v) => v.id)).toEqual([segunda]);
    await nadaAbierto(p);
  });

  it('says so when the host does not answer in time, and confirms if the answer comes after all', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { soltar, esperas } = await montarConHost();
    venderUno();
    await esperarPedido(esperas);
    await act(() => vi.advanceTimersByTimeAsync(PLAZO_MS));
    expect(screen.getByRole('alertdialog').textContent).toContain(AVISO.ventaEsperando);
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    await act(soltar);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await hasta(() => expect(screen.getByText('¡Venta registrada!')).toBeTruthy());
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  // Each way "Cobrar" can be refused, by the kind the host named: only a full disk gets the disk's
  // message, and never a confirmation unless the sale is kept to be stored.
  it.each([
    ['the disk is full', FALLOS.sinEspacio, AVISO.ventaRechazada, true],
    ['the host cannot store it for another reason', FALLOS.rechazado, AVISO.ventaNoPudo('rechazado: sale_record'), false],
    ['the program restarted since the page opened', FALLOS.sinSesion, AVISO.ventaSinSesion, false],
    ['another page holds the store', FALLOS.otraPagina, AVISO.ventaNoGuardada, false],
  ])('a sale refused because %s is told as exactly that', async (_, tipo, texto, lleno) => {
    const avisos = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, avisos);
    try {
      const { p } = await montarConHost({ retener: null, rechaza: (c) => c === 'sale_record' && tipo });
      venderUno();
      await screen.findByText(texto);
      // A refused sale is never stored, and only the full disk keeps it to be stored by itself.
      expect(screen.queryByText('¡Venta registrada!')).toBeNull();
      expect(avisos).toHaveBeenCalledTimes(lleno ? 1 : 0);
      expect(ventasEnHost(p)).toEqual([]);
      expect(leerPendientes().map((x) => x.estado)).toEqual(lleno ? [PENDIENTE.porGuardar] : []);
      if (!lleno) {
        expect(screen.queryByText(AVISO.ventaRechazada)).toBeNull();
        expect(carrito().textContent).toBe('🧾 Carrito · 1');
      }
    } finally {
      window.removeEventListener(STORAGE_FULL_EVENT, avisos);
    }
  });

  it('a sale the full disk refused is stored by itself once there is room, once, and the page follows', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let lleno = true;
    const { p } = await montarConHost({ retener: null, rechaza: (c) => c === 'sale_record' && lleno && FALLOS.sinEspacio });
    venderUno();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole('alert').textContent).toBe(AVISO.ventaRechazada);
    const [kept] = leerPendientes();
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS * 2));
    expect(ventasEnHost(p)).toEqual([]);
    lleno = false;
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS));
    expect(ventasEnHost(p)).toEqual([JSON.parse(kept.venta)]);
    expect(stockEnHost(p)).toBe(2);
    igualQueElHost(p);
    expect(leerPendientes()).toEqual([]);
    // Nothing more is sent once it is stored.
    const enviadas = p.de('sale_record').length;
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS * 3));
    expect(p.de('sale_record')).toHaveLength(enviadas);
  });

  it('a full disk when the page cannot keep the sale either: said plainly, not stored, and the cart stays', async () => {
    const { p } = await montarConHost({ retener: null, rechaza: (c) => c === 'sale_record' && FALLOS.sinEspacio });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full', 'QuotaExceededError'); });
    venderUno();
    expect((await screen.findByRole('alertdialog')).textContent).toContain(AVISO.ventaNoGuardable);
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    expect(ventasEnHost(p)).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: AVISO.volverAlCarrito }));
    expect(carrito().textContent).toBe('🧾 Carrito · 1');
  });

  it('a sale whose answer was lost, then the program restarted: never told stored or not, nor asked again from here', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let reiniciado = false;
    const { cortar, esperas } = await montarConHost({ retener: 'despues', rechaza: () => reiniciado && FALLOS.sinSesion });
    venderUno();
    await esperarPedido(esperas);
    await act(cortar);
    expect(screen.getByRole('alertdialog').textContent).toContain(AVISO.ventaSinSaber);
    reiniciado = true;
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS));
    expect(screen.getByRole('alertdialog').textContent).toBe(AVISO.ventaSinSaberSinSesion);
    // Kept for the next page of this address, which can ask the restarted program.
    expect(leerPendientes().map((x) => x.estado)).toEqual([PENDIENTE.enviada]);
  });
});
