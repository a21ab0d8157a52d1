import { describe, it, expect, vi, afterEach } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { _km, geoGrouped, geoNeta, geoDaily } from './graficos.js';
import { _svgGrouped, _svgNeta, _svgDaily } from './charts.jsx';

const mes = (label, entro, salio, neta) => ({ label, entro, salio, neta });

describe('_km', () => {
  it.each([
    [0, '$0'], [999.4, '$999'], [999.6, '$1k'], [1000, '$1k'], [1050, '$1.1k'], [1150, '$1.2k'],
    [1250, '$1.3k'], [1949, '$1.9k'], [1950, '$2.0k'], [2000, '$2k'], [12400, '$12.4k'],
    [-1500, '$-1500'], [-0.3, '$0'], [-2.5, '$-2'],
  ])('%d → %s', (x, t) => expect(_km(x)).toBe(t));
});

describe('monthly cash flow geometry', () => {
  it('bars of a two-month series: slots, widths, tops and heights', () => {
    const g = geoGrouped([mes('Mar', 100, 50), mes('Abr', 0, 200)]);
    const M = 200 * 1.12;
    expect(g.M).toBeCloseTo(M, 12);
    // slot 471, bar width 24 (0.3 × slot is larger), centres at 46 + 235.5 and 46 + 706.5
    const [a, b] = g.barras;
    expect(a.cx).toBe(281.5);
    expect(a.entro).toMatchObject({ x: 281.5 - 24 - 3, w: 24, titulo: 'Mar · Entró $100.00' });
    expect(a.entro.h).toBeCloseTo(100 / M * 238, 10);
    expect(a.entro.y).toBeCloseTo(14 + 238 * (1 - 100 / M), 10);
    expect(a.salio).toMatchObject({ x: 284.5, w: 24, titulo: 'Mar · Salió $50.00' });
    expect(b.entro).toMatchObject({ y: 252, h: 2 }); // zero: a 2-unit bar from the bottom line
    expect(b.salio.y).toBeCloseTo(14 + 238 * (1 - 1 / 1.12), 10);
    expect(b.ly).toBe(271);
  });

  it('12 months: narrow slots make the bars 0.3 of the slot', () => {
    const g = geoGrouped(Array.from({ length: 12 }, (_, i) => mes(String(i), 1, 1)));
    expect(g.barras[0].entro.w).toBeCloseTo(Math.min(24, 0.3 * 942 / 12), 12);
  });

  it('no data: scale 0 to 1.12, grid at quarters, labels 8 left and 3 below', () => {
    const g = geoGrouped([mes('Abr', 0, 0)]);
    expect(g.M).toBe(1.12);
    expect(g.grid.map((l) => l.texto)).toEqual(['$0', '$0', '$1', '$1', '$1']);
    expect(g.grid[0]).toMatchObject({ y: 252, tx: 38, ty: 255, x1: 46, x2: 988 });
    expect(g.grid[4].y).toBe(14);
  });
});

describe('monthly net profit geometry', () => {
  it('positive and negative bars around the zero line, only the last one labelled', () => {
    const g = geoNeta([mes('Feb', 0, 0, -100), mes('Mar', 0, 0, 300), mes('Abr', 0, 0, -50)]);
    expect([g.m, g.M]).toEqual([-100, 300]);
    const y = (v) => 18 + 204 * (1 - (v + 100) / 400);
    expect(g.y0).toBe(y(0));
    const [f, m, a] = g.barras;
    expect(f).toMatchObject({ positivo: false, y: y(0), opacidad: 0.6, monto: null, w: 32 });
    expect(f.h).toBeCloseTo(y(-100) - y(0), 10);
    expect(m).toMatchObject({ positivo: true, y: y(300), opacidad: 0.6 });
    expect(m.h).toBeCloseTo(y(0) - y(300), 10);
    expect(a).toMatchObject({ actual: true, opacidad: 1, monto: { texto: '$-50.00', y: y(0) - 7 },
      titulo: 'Abr · Ganancia neta $-50.00' });
    expect(g.grid.map((l) => l.v)).toEqual([-100, 0, 100, 200, 300]);
    expect(f.x).toBe(46 + 117 - 16);
  });

  it('no data: scale 0 to 1, no headroom, 2-unit bars on the bottom', () => {
    const g = geoNeta([mes('Mar', 0, 0, 0), mes('Abr', 0, 0, 0)]);
    expect([g.m, g.M, g.y0]).toEqual([0, 1, 222]);
    expect(g.barras.every((b) => b.y === 222 && b.h === 2)).toBe(true);
    expect(g.barras[1].monto).toEqual({ texto: '$0.00', y: 215 });
  });
});

describe('daily sales geometry', () => {
  const hoy = new Date(2025, 11, 19).getTime();
  const puntos = (vals) => vals.map((v, i) => ({ t: hoy - (13 - i) * 86400000, v }));

  it('points spread over 514 units, line to one decimal, area closed on the bottom', () => {
    const vals = Array(14).fill(0);
    vals[13] = 45;
    const g = geoDaily(puntos(vals));
    expect(g.M).toBeCloseTo(45 * 1.14, 12);
    expect(g.puntos[0]).toMatchObject({ x: 36, y: 188, titulo: '6/12 · $0.00' });
    expect(g.puntos[1].x).toBeCloseTo(36 + 514 / 13, 12);
    expect(g.hoy.x).toBe(550);
    expect(g.hoy.y).toBeCloseTo(12 + 176 * (1 - 1 / 1.14), 10);
    expect(g.hoy.titulo).toBe('19/12 · $45.00');
    expect(g.linea.startsWith('M36.0,188.0 L75.5,188.0 ')).toBe(true);
    expect(g.area.endsWith(' L550.0,188.0 L36.0,188.0 Z')).toBe(true);
    expect(g.grid.map((l) => l.tx)).toEqual([29, 29, 29, 29]);
  });

  it('no data: scale to 1.14 and a flat line on the bottom', () => {
    const g = geoDaily(puntos(Array(14).fill(0)));
    expect(g.M).toBe(1.14);
    expect(g.puntos.every((p) => p.y === 188)).toBe(true);
    expect(g.grid).toHaveLength(4);
  });
});

describe('chart drawings', () => {
  it('carry their boxes, accessible names and hover texts', () => {
    const meses = [mes('Mar', 10, 5, 5), mes('Abr', 20, 0, -3)];
    const { container } = render(<div>{_svgGrouped(meses)}{_svgNeta(meses)}
      {_svgDaily(Array.from({ length: 14 }, (_, i) => ({ t: new Date(2025, 3, 2 + i).getTime(), v: i })))}</div>);
    const svgs = [...container.querySelectorAll('svg')];
    expect(svgs.map((s) => [s.getAttribute('role'), s.getAttribute('aria-label'), s.getAttribute('viewBox')])).toEqual([
      ['img', 'Flujo de caja mensual', '0 0 1000 280'],
      ['img', 'Ganancia neta mensual', '0 0 760 250'],
      ['img', 'Ventas por día', '0 0 560 210'],
    ]);
    const titulos = (s) => [...s.querySelectorAll('title')].map((t) => t.textContent);
    expect(titulos(svgs[0])).toEqual(['Mar · Entró $10.00', 'Mar · Salió $5.00', 'Abr · Entró $20.00', 'Abr · Salió $0.00']);
    expect(titulos(svgs[1])).toEqual(['Mar · Ganancia neta $5.00', 'Abr · Ganancia neta $-3.00']);
    expect(titulos(svgs[2])).toHaveLength(14);
    expect(titulos(svgs[2])[13]).toBe('15/4 · $13.00');
    const grad = svgs[2].querySelector('linearGradient');
    expect(svgs[2].querySelector('path').getAttribute('fill')).toBe(`url(#${grad.id})`);
  });
});

describe('chart texts stay readable at any card width', () => {
  afterEach(() => { cleanup(); vi.restoreAllMocks(); });
  it.each([
    // box width, drawn width: axis labels 11 px and the month's amount 12 px on screen
    ['cash flow', 1000, 500, (m) => _svgGrouped(m)],
    ['net profit', 760, 380, (m) => _svgNeta(m)],
    ['daily sales', 560, 420, () => _svgDaily(Array.from({ length: 14 }, (_, i) => ({ t: i * 86400000, v: i })))],
  ])('%s drawn %i units into %i px', (_, caja, px, dibujo) => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({ width: px, height: 100, top: 0, left: 0 });
    const meses = [mes('Ene', 10, 5, 5), mes('Feb', 20, 5, 15)];
    const { container } = render(<div>{dibujo(meses)}</div>);
    const textos = [...container.querySelectorAll('text')];
    const eje = textos.filter((t) => t.style.fill === 'var(--eje)');
    expect(eje.length).toBeGreaterThan(3);
    for (const t of eje) expect(parseFloat(t.style.fontSize) * px / caja).toBeCloseTo(11, 6);
    const monto = textos.find((t) => t.getAttribute('font-weight') === '700');
    if (monto) expect(Number(monto.getAttribute('font-size')) * px / caja).toBeCloseTo(12, 6);
  });
});
