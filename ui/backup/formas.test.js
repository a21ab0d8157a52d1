import { describe, test, expect } from 'vitest';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import reglasDelHost from '../../host/tests/fixtures/import_rules.json';
import { REGLAS, revisarValor, MAX_REGISTROS, LARGO, TEXTO_MAX } from './formas.js';
import { K, defaultOf } from '../store/keys.js';

// Tests run from the repository's root.
const FIXTURE = join(process.cwd(), 'host/tests/fixtures/import_rules.json');

describe('the declaration the host checks imports against', () => {
  // The host's tests read the same file (command cases with "$formas"): both sides hold one text.
  test('is the fixture the host reads (VELK_WRITE_FIXTURES=1 writes it again)', () => {
    const texto = `${JSON.stringify(REGLAS, null, 1)}\n`;
    if (process.env.VELK_WRITE_FIXTURES) {
      writeFileSync(FIXTURE, texto);
      return;
    }
    expect(reglasDelHost).toEqual(JSON.parse(texto));
  });
});

// Records as the program itself writes them (checkout, returns, expenses, the closing, the
// editor, the settings): its own files, of any age, must always read back.
const PRODUCTO = { id: 1733000000000, name: 'Vestido midi floral', cat: 'Vestidos', emoji: '👗',
  img: `/__velk/foto/${'a'.repeat(64)}`, codigo: '7590001', cost: 12, price: 30,
  variants: [{ talla: 'M', color: 'Rosa', stock: 3 }, { talla: 'L', color: '', stock: 0 }] };
const LINEA = { productId: 1733000000000, talla: 'M', color: 'Rosa', name: 'Vestido midi floral (M · Rosa)', qty: 2,
  price: 30, cost: 12 };
const VENTA = { id: 1733000000001, ts: 1733000000001, items: [LINEA], total: 60, cost: 24, method: 'mixto',
  pagos: [{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: 40 }], origen: 'Raruzu', subtotal: 60, descuento: 0, iva: 0,
  empaque: 0, bcv: 92.47 };
const PROPIOS = [
  ...Object.values(K).filter((k) => defaultOf(k) !== undefined).map((k) => [`the default of ${k}`, k, defaultOf(k)]),
  ['a product from the editor', K.productos, [PRODUCTO, { ...PRODUCTO, id: 2, img: 'data:image/jpeg;base64,/9j/', codigo: undefined }]],
  ['a sale paid in two parts, and one returned', K.ventas, [VENTA, { ...VENTA, pagos: null, devuelta: true, devueltaTs: 5 }]],
  ['a return', K.devoluciones, [{ id: 5, ts: 5, ventaId: VENTA.id, total: 60, items: [LINEA] }]],
  ['an expense, and a fixed cost registered', K.gastos, [{ id: 1, ts: 1, desc: 'Luz', monto: 20.5, method: 'pm' },
    { id: 2.25, ts: 2, desc: 'Alquiler', monto: 300, method: 'fijo', fijoId: 9, mesKey: '2025-3' }]],
  ['a fixed cost', K.gastosfijos, [{ id: 9, desc: 'Alquiler', monto: 300 }]],
  ['a closing', K.cierres, [{ id: 1, ts: 1, dia: 'Wed Mar 05 2025', fecha: 'miércoles, 5 de marzo', tVentas: 60, tSub: 60,
    tIva: 0, tServ: 0, tCogs: 24, tDevol: 0, gFunc: 20.5, neta: 15.5, nComandas: 1,
    porMetodo: [{ name: 'Pago Móvil', monto: 20 }, { name: 'Efectivo $', monto: 40 }] }]],
  ['the bag charge typed as text', K.empaque, { modo: 'costo', precio: '0.75' }],
  ['a manual margin', K.finanzas, { margenManual: '37.5', semaforo: { amarillo: 25, verde: '40' } }],
  ['a profile with a logo', K.perfil, { nombre: 'Raruzu', rif: 'J-1', tel: '', dir: '', ig: '@raruzu', logo: 'data:image/png;base64,iVBO' }],
];

describe('what the program writes itself passes', () => {
  test.each(PROPIOS)('%s', (_, clave, valor) => {
    expect(revisarValor(clave, JSON.parse(JSON.stringify(valor)))).toBeNull();
  });
});

describe('what the screens could not hold is refused, naming where', () => {
  const sinVariantes = { ...PRODUCTO, variants: [] };
  test.each([
    ['a product without variants', K.productos, [PRODUCTO, { ...PRODUCTO, variants: undefined }],
      { motivo: 'registro', clave: K.productos, registro: 1, campo: 'variants' }],
    ['a product with an empty list of variants', K.productos, [sinVariantes],
      { motivo: 'registro', clave: K.productos, registro: 0, campo: 'variants' }],
    ['a product name of a hundred thousand characters', K.productos, [{ ...PRODUCTO, name: 'x'.repeat(100000) }],
      { motivo: 'largo', clave: K.productos, registro: 0, campo: 'name', max: LARGO.nombre }],
    ['a price that is a text', K.productos, [{ ...PRODUCTO, price: 'abc' }],
      { motivo: 'registro', clave: K.productos, registro: 0, campo: 'price' }],
    ['a stock that is a text', K.productos, [{ ...PRODUCTO, variants: [{ talla: 'M', stock: '3' }] }],
      { motivo: 'registro', clave: K.productos, registro: 0, campo: 'variants[0].stock' }],
    ['a sale line whose amount is not finite', K.ventas, [VENTA, { ...VENTA, items: [{ ...LINEA, price: Infinity }] }],
      { motivo: 'registro', clave: K.ventas, registro: 1, campo: 'items[0].price' }],
    ['a payment that is not a list', K.ventas, [{ ...VENTA, pagos: 'pm' }],
      { motivo: 'registro', clave: K.ventas, registro: 0, campo: 'pagos' }],
    ['a long note in a field nobody declared', K.gastos, [{ id: 1, nota: 'x'.repeat(TEXTO_MAX + 1) }],
      { motivo: 'largo', clave: K.gastos, registro: 0, campo: 'nota', max: TEXTO_MAX }],
    ['a record that is not one', K.gastos, [{ id: 1 }, null], { motivo: 'registro', clave: K.gastos, registro: 1 }],
    ['a list where a record belongs', K.perfil, [], { motivo: 'danada', clave: K.perfil }],
    ['half a character', K.theme, '\ud800', { motivo: 'danada', clave: K.theme }],
    ['a profile name too long', K.perfil, { nombre: 'x'.repeat(LARGO.perfil + 1) },
      { motivo: 'largo', clave: K.perfil, campo: 'nombre', max: LARGO.perfil }],
    ['a rate that is a text', K.bcv, '36,5', { motivo: 'danada', clave: K.bcv }],
    ['more sales than a store holds', K.ventas, Array(MAX_REGISTROS[K.ventas] + 1).fill(VENTA),
      { motivo: 'demasiados', clave: K.ventas, n: MAX_REGISTROS[K.ventas] + 1, max: MAX_REGISTROS[K.ventas] }],
  ])('%s', (_, clave, valor, rechazo) => {
    expect(revisarValor(clave, valor)).toEqual(rechazo);
  });
});
