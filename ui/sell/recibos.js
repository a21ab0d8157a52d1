// What each printed receipt says, line by line, as plain data: the components only draw it.
// A line is { rule: 'dashed' | 'solid' }, or a text { text, strong, bold, size }, or a row
// { l, r, bold, big } with the label at the left and the amount at the right.
import { factorBs, num, payName, rf } from '../model/money.js';
import { fechaCorta, horaMin } from '../model/fechas.js';
import { imagenInline } from '../model/imagen.js';

export const RECIBO_TXT = {
  negocio: 'VELK',
  pie: 'Hecho con VELK',
  venta: 'Recibo de compra',
  ventaPie: '¡Gracias por su compra!',
  cierre: 'Cierre del día (Z)',
  balance: 'Balance',
  prueba: 'Prueba de impresión',
  pruebaPie: 'Si lees esta línea entera, los recibos salen bien.',
  pruebaDialogo: 'diálogo del sistema',
};

const $ = (x) => `$${rf(x)}`;
const DASH = { rule: 'dashed' };
const SOLID = { rule: 'solid' };
const lleno = (x) => x != null && String(x).trim() !== '';

/** The centred header under the business name: RIF, address, phone and Instagram. */
export function encabezado(perfil, negocio) {
  const p = perfil || {};
  const contacto = [lleno(p.tel) ? p.tel : null, lleno(p.ig) ? `IG: ${p.ig}` : null].filter(Boolean);
  return {
    logo: imagenInline(p.logo),
    nombre: lleno(negocio) ? negocio : RECIBO_TXT.negocio,
    lineas: [
      lleno(p.rif) ? `RIF: ${p.rif}` : null,
      lleno(p.dir) ? p.dir : null,
      contacto.length ? contacto.join(' · ') : null,
    ].filter(Boolean),
  };
}

function porMetodo(lista) {
  if (!Array.isArray(lista) || lista.length === 0) return [];
  return [DASH, { text: 'Por método de pago', bold: true }, ...lista.map((m) => ({ l: m.name, r: $(m.monto) }))];
}

export function lineasVenta(v) {
  const divididos = Array.isArray(v.pagos) && v.pagos.length > 0;
  return [
    DASH,
    { text: `${fechaCorta(v.ts)} · ${horaMin(v.ts)}`, size: 11 },
    { text: `${v.origen} · Venta #${v.nro}`, size: 11, bold: true },
    DASH,
    ...(v.items || []).map((it) => ({ l: `${it.qty}x ${it.name}`, r: rf(num(it.price) * num(it.qty)) })),
    DASH,
    { l: 'Subtotal', r: $(v.subtotal) },
    ...(num(v.descuento) > 0 ? [{ l: 'Descuento', r: `-$${rf(v.descuento)}` }] : []),
    ...(num(v.iva) > 0 ? [{ l: `IVA (${rf(v.ivaPct)}%)`, r: $(v.iva) }] : []),
    ...(num(v.empaque) > 0 ? [{ l: 'Bolsa/Envío', r: $(v.empaque) }] : []),
    SOLID,
    { l: 'TOTAL', r: $(v.total), bold: true, big: true },
    { l: 'En bolívares', r: `Bs ${rf(num(v.total) * factorBs(v.bcv))}` },
    ...(divididos
      ? [{ text: 'Forma de pago (dividido):', size: 11, bold: true },
        ...v.pagos.map((p) => ({ text: `· ${payName(p.m)}: ${$(p.monto)}`, size: 11 }))]
      : [{ text: 'Forma de pago: ', strong: payName(v.method), size: 11 }]),
  ];
}

export function lineasCierre(c) {
  return [
    DASH,
    { text: String(c.fecha ?? ''), size: 11 },
    { text: `Ventas del día: ${c.nComandas}`, size: 11 },
    DASH,
    { l: 'Total ventas', r: $(c.tVentas), bold: true },
    { l: 'Subtotal', r: $(c.tSub) },
    { l: 'IVA cobrado', r: $(c.tIva) },
    DASH,
    { l: '- Costo de mercancía', r: $(c.tCogs) },
    ...(num(c.tDevol) > 0 ? [{ l: 'Devoluciones (no cuentan)', r: $(c.tDevol) }] : []),
    { l: '- Gastos de func.', r: $(c.gFunc) },
    SOLID,
    { l: 'Ganancia neta', r: $(c.neta), bold: true, big: true },
    ...porMetodo(c.porMetodo),
  ];
}

export function lineasBalance(b) {
  return [
    DASH,
    { text: String(b.periodo ?? ''), size: 11, bold: true },
    { text: `Ventas: ${b.count}`, size: 11 },
    DASH,
    { l: 'Ventas', r: $(b.total), bold: true },
    { l: 'Costo de mercancía', r: $(b.costo) },
    ...(num(b.gastos) > 0 ? [{ l: 'Gastos', r: $(b.gastos) }] : []),
    ...(num(b.devol) > 0 ? [{ l: 'Devoluciones (no cuentan)', r: $(b.devol) }] : []),
    SOLID,
    { l: 'Ganancia', r: $(b.ganancia), bold: true, big: true },
    ...porMetodo(b.porMetodo),
  ];
}

/**
 * The test receipt of the printer card: which printer and roll, then lines as long as a real
 * receipt's longest (a long product name, amounts in the millions), so a cut edge shows at once.
 */
export function lineasPrueba(p) {
  const rollo = p.rollo ? `${p.rollo.ancho} mm (impresión de ${p.rollo.util} mm)` : '76 mm';
  return [
    DASH,
    { text: `${fechaCorta(p.ts)} · ${horaMin(p.ts)}`, size: 11 },
    { text: 'Impresora: ', strong: p.impresora || RECIBO_TXT.pruebaDialogo, size: 11 },
    { text: `Rollo: ${rollo}`, size: 11 },
    DASH,
    { l: '2x Pantalón jean bota ancha talla 42', r: rf(1234567.89) },
    DASH,
    { l: 'Subtotal', r: $(1234567.89) },
    SOLID,
    { l: 'TOTAL', r: $(1234567.89), bold: true, big: true },
    { l: 'En bolívares', r: `Bs ${rf(1234567.89 * factorBs(p.bcv))}` },
  ];
}
