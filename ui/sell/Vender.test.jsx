import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { productosIniciales } from '../model/catalogo.js';
import { Vender } from './Vender.jsx';
import { store, localEngine, setBackupHooks, setEngine, STORAGE_FULL_EVENT, PLAZO_MS } from '../store/store.js';
import { usePersist } from '../store/usePersist.js';
import { motorDelHost } from '../store/arranque.js';
import * as mapa from '../store/mapa.js';
import { K } from '../store/keys.js';
import { AVISO } from '../store/avisos.js';
import { puenteFalso } from '../store/puenteFalso.js';

afterEach(() => { cleanup(); vi.useRealTimers(); });

const IVA_OFF = { ivaPct: 16, ivaOn: false, servPct: 10, servOn: false };

// The screen as the shell holds it: both lists in the store, what the screen stored read back.
function montar({ productos = productosIniciales(), ventas = [], taxCfg = IVA_OFF,
  empaqueCfg = { modo: 'cobrar', precio: 0.5 }, bcv = 92.47 } = {}) {
  store.set(K.productos, productos);
  store.set(K.ventas, ventas);
  const estado = {
    get productos() { return store.get(K.productos); },
    get ventas() { return store.get(K.ventas); },
  };
  const imprimirRecibo = vi.fn();
  function Host() {
    const [ps] = usePersist(K.productos);
    return <Vender productos={ps} taxCfg={taxCfg} empaqueCfg={empaqueCfg} bcv={bcv} imprimirRecibo={imprimirRecibo} />;
  }
  render(<Host />);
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
const listados = () => [...document.querySelectorAll('.vender-tile:not([hidden]) .vn')].map((e) => e.textContent);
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
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
    expect(estado.ventas).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('Monto primera forma'), { target: { value: '60' } });
    expect(screen.getByText('El resto ($0.00) con:')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
    expect(estado.ventas).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('Monto primera forma'), { target: { value: '20' } });
    expect(screen.queryByText('Escribe cuánto paga con la primera forma.')).toBeNull();
    expect(screen.getByText('Con Efectivo $ paga:')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
    expect(estado.ventas[0].pagos).toEqual([{ m: 'efectivo', monto: 20 }, { m: 'pm', monto: 28 }]);
    expect(await screen.findByText(/Efectivo \$ \$20\.00 \+ Pago Móvil \$28\.00/)).toBeTruthy();
  });

  it('offers the store-borne bag only in "costo" mode and adds it to the cost', () => {
    const { estado } = montar({ empaqueCfg: { modo: 'costo', precio: '0.5' } });
    llenar();
    expect(screen.queryByText(/Cobrar bolsa/)).toBeNull();
    fireEvent.click(screen.getByLabelText('Lleva bolsa/delivery (costo de la tienda $0.50)'));
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $48.00' }));
    expect([estado.ventas[0].total, estado.ventas[0].cost, estado.ventas[0].empaque]).toEqual([48, 20.5, 0]);
  });

  it.each([[{ modo: 'cobrar', precio: '' }], [{ modo: 'cobrar', precio: 0 }], [{ modo: 'costo', precio: 'x' }]])(
    'hides the bag option for %j', (empaqueCfg) => {
      montar({ empaqueCfg });
      llenar();
      expect(screen.queryByText(/bolsa\/delivery/)).toBeNull();
    });
});

describe('the confirmation waits for the host', () => {
  // The shell's way of holding both lists, on a host store whose answers the test holds back.
  function montarConHost({ rechaza = () => false, retener = true } = {}) {
    const p = puenteFalso({ rechaza, store: { [K.productos]: JSON.stringify(productosIniciales()), [K.ventas]: '[]' } });
    const esperas = [];
    const invoke = (command, args) => (command === 'store_write' && retener
      ? new Promise((res, rej) => { esperas.push({ res, rej }); }).then(() => p.invoke(command, args))
      : p.invoke(command, args));
    return p.invoke('store_load', {}).then((cargado) => {
      mapa.vaciar();
      for (const c of cargado.claves) mapa.ponerValor(c.k, c.f);
      setEngine(motorDelHost(invoke, cargado));
      function Shell() {
        const [ps] = usePersist(K.productos);
        return <Vender productos={ps} taxCfg={IVA_OFF} empaqueCfg={{ modo: 'cobrar', precio: 0.5 }} bcv={92.47}
          imprimirRecibo={() => {}} />;
      }
      render(<Shell />);
      const soltar = async () => { while (esperas.length) esperas.shift().res(); };
      const cortar = async () => {
        while (esperas.length) esperas.shift().rej(Object.assign(new Error('sin conexion'), { estado: 0 }));
      };
      return { p, soltar, cortar, esperas };
    });
  }

  const venderUno = () => {
    fireEvent.click(tile('Vestido midi floral'));
    fireEvent.click(tallaBtn('M'));
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cobrar $22.00' }));
  };
  const esperarPedido = (esperas) => act(async () => {
    for (let i = 0; i < 50 && !esperas.length; i++) await Promise.resolve();
  });

  afterEach(() => { setEngine(localEngine); setBackupHooks(null); });

  it('shows "Guardando…" until the sale and its stock change are stored, both in one request', async () => {
    const { p, soltar, esperas } = await montarConHost();
    venderUno();
    const boton = await screen.findByRole('button', { name: 'Guardando…' });
    expect(boton.disabled).toBe(true);
    await esperarPedido(esperas);
    expect(esperas.length).toBe(1);
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    fireEvent.click(boton);
    await act(soltar);
    expect(await screen.findByText('¡Venta registrada!')).toBeTruthy();
    // One transaction: the new sale at the front and the one changed product, nothing else.
    const [escritura] = p.de('store_write');
    expect(escritura.ops.map((o) => [o.op, o.key, o.at, o.rows.length])).toEqual([
      ['put', K.productos, [0], 1], ['splice', K.ventas, 0, 1],
    ]);
    expect(JSON.parse(p.mapa.get(K.ventas))).toHaveLength(1);
    expect(JSON.parse(p.mapa.get(K.productos))[0].variants[1].stock).toBe(2);
  });

  it('says the sale was not stored when the host is gone, and keeps the cart', async () => {
    const { p, cortar, esperas } = await montarConHost();
    venderUno();
    await esperarPedido(esperas);
    await act(cortar);
    const aviso = await screen.findByRole('alertdialog');
    expect(aviso.textContent).toContain(AVISO.ventaNoGuardada);
    expect(screen.queryByText('¡Venta registrada!')).toBeNull();
    expect(carrito().textContent).toBe('🧾 Carrito · 1');
    expect(JSON.parse(p.mapa.get(K.ventas))).toHaveLength(0);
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
    expect(screen.getByText('¡Venta registrada!')).toBeTruthy();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a sale the host refuses (a full disk) is not called stored: it says so, and the storage-full path warns', async () => {
    const lleno = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, lleno);
    try {
      await montarConHost({ retener: false, rechaza: (c) => c === 'store_write' });
      venderUno();
      expect((await screen.findByRole('alert')).textContent).toBe(AVISO.ventaRechazada);
      expect(screen.queryByText('¡Venta registrada!')).toBeNull();
      expect(lleno).toHaveBeenCalled();
    } finally {
      window.removeEventListener(STORAGE_FULL_EVENT, lleno);
    }
  });
});
