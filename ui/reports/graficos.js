// Geometry of the three report charts: boxes, margins, scales, grid lines, bars and points, as
// plain numbers, so the drawing only places what is computed here.
import { fmt } from '../model/money.js';

/**
 * Short axis text of a dollar value: whole dollars, thousands as "k" with one decimal (none on
 * an exact multiple of 1000). The tenths are rounded on whole dollars, halves up (1150 → $1.2k),
 * which avoids the binary surprises of toFixed. Negative values are never abbreviated.
 */
export function _km(x) {
  const n = Math.round(x) + 0; // + 0 turns −0 into 0
  if (n >= 1000) {
    if (n % 1000 === 0) return `$${n / 1000}k`;
    const decimas = Math.round(n / 100);
    return `$${Math.floor(decimas / 10)}.${decimas % 10}k`;
  }
  return `$${n}`;
}

export const CAJA = {
  grouped: { w: 1000, h: 280, l: 46, r: 12, t: 14, b: 28 },
  neta: { w: 760, h: 250, l: 46, r: 12, t: 18, b: 28 },
  daily: { w: 560, h: 210, l: 36, r: 10, t: 12, b: 22 },
};

const plot = (c) => ({ pw: c.w - c.l - c.r, ph: c.h - c.t - c.b });
const maximo = (xs) => xs.reduce((a, b) => (b > a ? b : a), -Infinity);
const minimo = (xs) => xs.reduce((a, b) => (b < a ? b : a), Infinity);

/** The vertical coordinate of v on a scale from lo to hi (downward, larger values higher). */
const escala = (c, ph, lo, hi) => (v) => c.t + ph * (1 - (v - lo) / (hi - lo));

function rejilla(c, y, valores, dy) {
  return valores.map((v) => ({ v, y: y(v), x1: c.l, x2: c.w - c.r, texto: _km(v), tx: null, ty: y(v) + dy }));
}

/** Monthly cash flow: a pair of bars (in, out) per month slot. */
export function geoGrouped(meses) {
  const c = CAJA.grouped;
  const { pw, ph } = plot(c);
  const M = Math.max(1, maximo(meses.flatMap((m) => [m.entro, m.salio]))) * 1.12;
  const y = escala(c, ph, 0, M);
  const grid = rejilla(c, y, [0, 1, 2, 3, 4].map((k) => M * k / 4), 3).map((g) => ({ ...g, tx: c.l - 8 }));
  const slot = pw / Math.max(1, meses.length);
  const w = Math.min(24, 0.3 * slot);
  const alto = (v) => Math.max(2, v / M * ph);
  const barras = meses.map((m, i) => {
    const cx = c.l + slot * (i + 0.5);
    return {
      label: m.label, cx, ly: c.h - 9,
      entro: { x: cx - w - 3, y: y(m.entro), w, h: alto(m.entro), titulo: `${m.label} · Entró $${fmt(m.entro)}` },
      salio: { x: cx + 3, y: y(m.salio), w, h: alto(m.salio), titulo: `${m.label} · Salió $${fmt(m.salio)}` },
    };
  });
  return { caja: c, M, grid, barras };
}

/** Monthly net profit: one bar per month from the zero line, up (green) or down (red). */
export function geoNeta(meses) {
  const c = CAJA.neta;
  const { pw, ph } = plot(c);
  const valores = meses.map((m) => m.neta);
  const m0 = Math.min(0, minimo(valores));
  const M = Math.max(1, maximo(valores));
  const y = escala(c, ph, m0, M);
  const grid = rejilla(c, y, [0, 1, 2, 3, 4].map((k) => m0 + (M - m0) * k / 4), 3).map((g) => ({ ...g, tx: c.l - 8 }));
  const slot = pw / Math.max(1, meses.length);
  const bw = Math.min(32, 0.5 * slot);
  const y0 = y(0);
  const barras = meses.map((m, i) => {
    const cx = c.l + slot * (i + 0.5);
    const yv = y(m.neta);
    const positivo = m.neta >= 0;
    const actual = i === meses.length - 1;
    return {
      label: m.label, cx, ly: c.h - 9, positivo, actual,
      x: cx - bw / 2, w: bw,
      y: positivo ? yv : y0,
      h: Math.max(2, Math.abs(y0 - yv)),
      opacidad: actual ? 1 : 0.6,
      titulo: `${m.label} · Ganancia neta $${fmt(m.neta)}`,
      monto: actual ? { texto: `$${fmt(m.neta)}`, y: (positivo ? yv : y0) - 7 } : null,
    };
  });
  return { caja: c, m: m0, M, y0, grid, barras };
}

/** Sales of the last 14 days: a line over evenly spread points, today's at the right edge. */
export function geoDaily(puntos) {
  const c = CAJA.daily;
  const { pw, ph } = plot(c);
  const M = Math.max(1, maximo(puntos.map((p) => p.v))) * 1.14;
  const y = escala(c, ph, 0, M);
  const grid = rejilla(c, y, [0, 1, 2, 3].map((k) => M * k / 3), 3).map((g) => ({ ...g, tx: c.l - 7 }));
  const ult = Math.max(1, puntos.length - 1);
  const pts = puntos.map((p, i) => {
    const d = new Date(p.t);
    return {
      x: c.l + i / ult * pw,
      y: y(p.v),
      titulo: `${d.getDate()}/${d.getMonth() + 1} · $${fmt(p.v)}`,
    };
  });
  const f1 = (n) => n.toFixed(1);
  const linea = pts.map((p, i) => `${i ? 'L' : 'M'}${f1(p.x)},${f1(p.y)}`).join(' ');
  const fondo = c.t + ph;
  const area = pts.length
    ? `${linea} L${f1(pts[pts.length - 1].x)},${f1(fondo)} L${f1(pts[0].x)},${f1(fondo)} Z`
    : '';
  return { caja: c, M, grid, puntos: pts, linea, area, hoy: pts[pts.length - 1] || null };
}
