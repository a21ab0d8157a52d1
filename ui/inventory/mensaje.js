// The WhatsApp catalogue message: products in stock grouped by category, with prices and the
// sizes and colours still available. "*" and "_" are WhatsApp's bold and italic markers.
import { EMOJI_DEFECTO, n0, tieneColor } from '../model/catalogo.js';
import { MESES_ES } from '../model/fechas.js';
import { fmt, num } from '../model/money.js';

export const NOMBRE_DEFECTO = 'Mi tienda';
export const LLAMADO = '📲 Escríbenos para apartar el tuyo';

const texto = (x) => (x == null ? '' : String(x));
const disponibles = (p) => (p.variants || []).filter((v) => n0(v && v.stock) > 0);

export const tieneStock = (p) => disponibles(p).length > 0;

export function productosConStock(productos) {
  return (productos || []).filter(tieneStock);
}

/** "5 de marzo": day without a leading zero and the full month name. */
export function fechaCatalogo(now) {
  const d = new Date(now);
  return `${d.getDate()} de ${MESES_ES[d.getMonth()]}`;
}

const distintos = (xs) => [...new Set(xs)];

/** "   Tallas: M, L · Rosa" from the variants in stock, or null when none has a size. */
export function lineaTallas(p) {
  const vs = disponibles(p);
  const tallas = distintos(vs.map((v) => texto(v.talla)).filter((t) => t !== ''));
  const colores = distintos(vs.map((v) => v.color).filter(tieneColor).map(texto));
  if (!tallas.length) return null;
  return `   Tallas: ${tallas.join(', ')}${colores.length ? ` · ${colores.join(', ')}` : ''}`;
}

/**
 * The whole message, or '' when no product is chosen. `sel` is a Set of chosen ids; products keep
 * their stored order and categories the order of their first chosen product.
 */
export function armarMensaje({ productos, sel, perfil, bcv, conBs, conTallas, now }) {
  const elegidos = (productos || []).filter((p) => sel.has(p.id));
  if (!elegidos.length) return '';
  const pf = perfil || {};
  const nombre = texto(pf.nombre) || NOMBRE_DEFECTO;
  const lineas = [`*${nombre.toUpperCase()}* \u{1F6CD}\uFE0F`, `_Catálogo del ${fechaCatalogo(now)}_`, ''];

  const cats = distintos(elegidos.map((p) => texto(p.cat)));
  for (const cat of cats) {
    lineas.push(`*${cat.toUpperCase()}*`);
    for (const p of elegidos.filter((x) => texto(x.cat) === cat)) {
      const bsTxt = conBs ? ` (Bs ${fmt(num(p.price) * num(bcv))})` : '';
      lineas.push(`${p.emoji || EMOJI_DEFECTO} ${texto(p.name)} \u2014 *$${fmt(p.price)}*${bsTxt}`);
      const tallas = conTallas ? lineaTallas(p) : null;
      if (tallas) lineas.push(tallas);
    }
    lineas.push('');
  }

  lineas.push(LLAMADO);
  const ig = texto(pf.ig);
  if (ig) lineas.push(`📸 Instagram: @${ig.replace(/^@/, '')}`);
  const tel = texto(pf.tel);
  if (tel) lineas.push(`📞 ${tel}`);
  return lineas.join('\n');
}

/**
 * Click-to-chat address for a message. encodeURIComponent escapes, as UTF-8, everything except the
 * letters, digits and - _ . ! ~ * ' ( ), which is exactly the escaping the service expects.
 */
export function urlWhatsApp(base, msg) {
  return `${base}?text=${encodeURIComponent(msg)}`;
}
