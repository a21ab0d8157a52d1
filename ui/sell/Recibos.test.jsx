import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { ReciboBalance, ReciboCierre, ReciboPrueba, ReciboVenta } from './Recibos.jsx';

afterEach(cleanup);

const VACIO = { nombre: '', rif: '', tel: '', dir: '', ig: '', logo: '' };
const TS = new Date(2025, 2, 5, 9, 7).getTime();

// The receipt as lines of text: rules as --- (dashed) and === (solid), rows as "label | value".
function leer(el) {
  const recibo = el.querySelector('.recibo');
  const out = [];
  for (const n of recibo.children) {
    if (n.style.textAlign === 'center' && n.children.length && n !== recibo.lastElementChild) {
      for (const h of n.children) out.push(h.tagName === 'IMG' ? `[logo ${h.getAttribute('src')}]` : h.textContent);
      continue;
    }
    if (n.style.borderTop) { out.push(n.style.borderTop.includes('dashed') ? '---' : '==='); continue; }
    const spans = n.children.length === 2 && n.children[0].tagName === 'SPAN' ? n.children : null;
    out.push(spans ? `${spans[0].textContent} | ${spans[1].textContent}` : n.textContent);
  }
  return out;
}

const venta = {
  origen: 'Raruzu', ts: TS, nro: '00123', method: 'efectivo', pagos: null, ivaPct: 16,
  items: [{ productId: 1, talla: 'M', color: 'Rosa', name: 'Vestido midi floral (M · Rosa)', qty: 2, price: 22, cost: 9 }],
  subtotal: 44, descuento: 0, iva: 0, empaque: 0, total: 44, bcv: 92.47, negocio: '', perfil: VACIO,
};

describe('ReciboVenta', () => {
  it('prints a plain sale with the bare header', () => {
    expect(leer(render(<ReciboVenta {...venta} />).container)).toEqual([
      'VELK', 'Recibo de compra',
      '---', '5/3/2025 · 09:07', 'Raruzu · Venta #00123', '---',
      '2x Vestido midi floral (M · Rosa) | 44.00',
      '---', 'Subtotal | $44.00', '===', 'TOTAL | $44.00', 'En bolívares | Bs 4.068.68',
      'Forma de pago: Efectivo $',
      '---', '¡Gracias por su compra!',
    ]);
  });

  it('prints discount, IVA, bag, a split payment and the full header', () => {
    const perfil = { nombre: 'Raruzu Store', rif: 'J-123', dir: 'Av. Bolívar', tel: '0414-555', ig: '@raruzu', logo: 'data:image/png;base64,AA' };
    const v = { ...venta, negocio: perfil.nombre, perfil, origen: 'Delivery', descuento: 4.4, iva: 6.336, empaque: 0.5,
      total: 46.436, method: 'mixto', pagos: [{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: 26.436 }], bcv: 0 };
    expect(leer(render(<ReciboVenta {...v} />).container)).toEqual([
      '[logo data:image/png;base64,AA]', 'Raruzu Store', 'RIF: J-123', 'Av. Bolívar', '0414-555 · IG: @raruzu',
      'Recibo de compra',
      '---', '5/3/2025 · 09:07', 'Delivery · Venta #00123', '---',
      '2x Vestido midi floral (M · Rosa) | 44.00',
      '---', 'Subtotal | $44.00', 'Descuento | -$4.40', 'IVA (16.00%) | $6.34', 'Bolsa/Envío | $0.50',
      '===', 'TOTAL | $46.44', 'En bolívares | Bs 46.44',
      'Forma de pago (dividido):', '· Pago Móvil: $20.00', '· Efectivo $: $26.44',
      '---', '¡Gracias por su compra!',
    ]);
  });

  it('shows an unknown method key as itself and the IG line alone', () => {
    const el = render(<ReciboVenta {...venta} method="cripto" perfil={{ ...VACIO, ig: 'raruzu' }} />).container;
    const lineas = leer(el);
    expect(lineas.slice(0, 3)).toEqual(['VELK', 'IG: raruzu', 'Recibo de compra']);
    expect(lineas).toContain('Forma de pago: cripto');
  });

  it('is 76 mm wide in a monospaced 12 px face', () => {
    const r = render(<ReciboVenta {...venta} />).container.querySelector('.recibo');
    expect([r.style.width, r.style.maxWidth, r.style.fontSize, r.style.padding]).toEqual(['76mm', '76mm', '12px', '2mm']);
    expect(r.style.fontFamily).toMatch(/Courier New.*monospace/);
  });

  it.each([
    [ReciboVenta, venta],
    [ReciboCierre, { fecha: 'hoy', porMetodo: [] }],
    [ReciboBalance, { periodo: 'Hoy', porMetodo: [] }],
  ])('takes the printable width of a roll, and breaks a word longer than it (%#)', (Recibo, v) => {
    const r = render(<Recibo {...v} ancho={48} />).container.querySelector('.recibo');
    expect([r.style.width, r.style.maxWidth, r.style.overflowWrap]).toEqual(['48mm', '48mm', 'anywhere']);
  });
});

describe('ReciboCierre', () => {
  const c = { fecha: 'miércoles, 5 de marzo de 2025', nComandas: 3, tVentas: 120, tSub: 110, tIva: 0, tCogs: 50,
    tDevol: 0, gFunc: 0, neta: 70, porMetodo: [], negocio: '', perfil: VACIO };
  it('omits the returns line, always prints IVA and expenses, and marks deductions', () => {
    expect(leer(render(<ReciboCierre {...c} />).container)).toEqual([
      'VELK', 'Cierre del día (Z)',
      '---', 'miércoles, 5 de marzo de 2025', 'Ventas del día: 3', '---',
      'Total ventas | $120.00', 'Subtotal | $110.00', 'IVA cobrado | $0.00',
      '---', '- Costo de mercancía | $50.00', '- Gastos de func. | $0.00',
      '===', 'Ganancia neta | $70.00',
      '---', 'Hecho con VELK',
    ]);
  });
  it('prints returns, a loss and the methods in the order given', () => {
    const lineas = leer(render(<ReciboCierre {...c} tDevol={22} neta={-12.5}
      porMetodo={[{ name: 'Zelle', monto: 100 }, { name: 'Pago Móvil', monto: 20 }]} />).container);
    expect(lineas).toContain('Devoluciones (no cuentan) | $22.00');
    expect(lineas).toContain('Ganancia neta | $-12.50');
    expect(lineas.slice(-6)).toEqual(['---', 'Por método de pago', 'Zelle | $100.00', 'Pago Móvil | $20.00',
      '---', 'Hecho con VELK']);
  });
});

describe('ReciboBalance', () => {
  const b = { periodo: 'Hoy', count: 2, total: 60, costo: 25, gastos: 0, devol: 0, ganancia: 35,
    porMetodo: [{ name: 'Efectivo $', monto: 60 }], negocio: 'Tienda', perfil: { ...VACIO, nombre: 'Tienda' } };
  it.each([
    [{}, ['Ventas | $60.00', 'Costo de mercancía | $25.00', '===', 'Ganancia | $35.00']],
    [{ gastos: 5, devol: 10, ganancia: 30 },
      ['Ventas | $60.00', 'Costo de mercancía | $25.00', 'Gastos | $5.00', 'Devoluciones (no cuentan) | $10.00', '===',
        'Ganancia | $30.00']],
  ])('prints expenses and returns only when above 0 (%j)', (extra, cuerpo) => {
    expect(leer(render(<ReciboBalance {...b} {...extra} />).container)).toEqual([
      'Tienda', 'Balance', '---', 'Hoy', 'Ventas: 2', '---', ...cuerpo,
      '---', 'Por método de pago', 'Efectivo $ | $60.00', '---', 'Hecho con VELK',
    ]);
  });
});

describe('ReciboPrueba', () => {
  it('names the printer and roll, and carries a long line and amounts in the millions', () => {
    const el = render(<ReciboPrueba ts={TS} negocio="Tienda" perfil={{ ...VACIO, nombre: 'Tienda' }} bcv={100} ancho={48}
      impresora="POS-58" rollo={{ ancho: 58, util: 48 }} />).container;
    expect(leer(el)).toEqual([
      'Tienda', 'Prueba de impresión', '---', '5/3/2025 · 09:07', 'Impresora: POS-58', 'Rollo: 58 mm (impresión de 48 mm)', '---',
      '2x Pantalón jean bota ancha talla 42 | 1.234.567.89', '---', 'Subtotal | $1.234.567.89', '===',
      'TOTAL | $1.234.567.89', 'En bolívares | Bs 123.456.789.00',
      '---', 'Si lees esta línea entera, los recibos salen bien.',
    ]);
    expect(el.querySelector('.recibo').style.width).toBe('48mm');
  });

  it('through the dialog it says so and keeps the 76 mm column', () => {
    const el = render(<ReciboPrueba ts={TS} perfil={VACIO} impresora="" rollo={null} />).container;
    expect(leer(el)).toContain('Impresora: diálogo del sistema');
    expect(leer(el)).toContain('Rollo: 76 mm');
    expect(el.querySelector('.recibo').style.width).toBe('76mm');
  });
});
