// The report charts as SVG drawings from the geometry of graficos.js: scaled to the card's width
// with the height in proportion; labels may reach outside the box.
import { createContext, useContext, useId, useLayoutEffect, useRef, useState } from 'react';
import { geoGrouped, geoNeta, geoDaily } from './graficos.js';

export { _km } from './graficos.js';

const ROJO = '#E5484D';
const VERDE = 'var(--green)';

/** Axis and month labels, and the current month's amount, in screen pixels whatever the scale. */
export const PX_EJE = 11;
export const PX_MONTO = 12;

// How many box units one screen pixel is: the drawing scales with its card, its texts must not,
// or an 11-unit label in a 1000-unit box drawn 500 px wide comes out at 5.5 px.
const Unidades = createContext(1);

// What each chart last measured: drawn again at the same width, it needs no second drawing.
const medidas = new Map(); // chart name → box units per pixel

function useUnidadesPorPx(ref, ancho, nombre) {
  const [k, setK] = useState(() => medidas.get(nombre) ?? 1);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const medir = () => {
      const w = el.getBoundingClientRect().width;
      if (!(w > 0)) return;
      medidas.set(nombre, ancho / w);
      setK(ancho / w);
    };
    medir();
    if (typeof ResizeObserver !== 'function') return undefined;
    const ro = new ResizeObserver(medir);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref, ancho, nombre]);
  return k;
}

function Lienzo({ caja, nombre, children }) {
  const ref = useRef(null);
  const k = useUnidadesPorPx(ref, caja.w, nombre);
  return (
    <svg ref={ref} role="img" aria-label={nombre} viewBox={`0 0 ${caja.w} ${caja.h}`} width="100%"
      style={{ display: 'block', height: 'auto', overflow: 'visible', fontFamily: 'var(--font-body)' }}>
      <Unidades.Provider value={k}>{children}</Unidades.Provider>
    </svg>
  );
}

/** The axis texts' style: PX_EJE screen pixels, in the theme's axis colour (4.5:1 or more on a card). */
function useTxtEje() {
  const k = useContext(Unidades);
  return { fill: 'var(--eje)', fontSize: PX_EJE * k };
}

function Rejilla({ grid }) {
  const txtEje = useTxtEje();
  return grid.map((g, k) => (
    <g key={k}>
      <line x1={g.x1} x2={g.x2} y1={g.y} y2={g.y} style={{ stroke: 'var(--line)' }} strokeWidth={1} />
      <text x={g.tx} y={g.ty} textAnchor="end" style={txtEje}>{g.texto}</text>
    </g>
  ));
}

function Mes({ b }) {
  return <text x={b.cx} y={b.ly} textAnchor="middle" style={useTxtEje()}>{b.label}</text>;
}

function MontoActual({ b }) {
  const k = useContext(Unidades);
  return (
    <text x={b.cx} y={b.monto.y} textAnchor="middle" fontWeight={700} fontSize={PX_MONTO * k}
      style={{ fill: 'var(--text2)' }}>
      {b.monto.texto}
    </text>
  );
}

function Grouped({ meses }) {
  const g = geoGrouped(meses);
  return (
    <Lienzo caja={g.caja} nombre="Flujo de caja mensual">
      <Rejilla grid={g.grid} />
      {g.barras.map((b, i) => (
        <g key={i}>
          <rect x={b.entro.x} y={b.entro.y} width={b.entro.w} height={b.entro.h} rx={4} style={{ fill: VERDE }}>
            <title>{b.entro.titulo}</title>
          </rect>
          <rect x={b.salio.x} y={b.salio.y} width={b.salio.w} height={b.salio.h} rx={4} style={{ fill: ROJO }}>
            <title>{b.salio.titulo}</title>
          </rect>
          <Mes b={b} />
        </g>
      ))}
    </Lienzo>
  );
}

function Neta({ meses }) {
  const g = geoNeta(meses);
  return (
    <Lienzo caja={g.caja} nombre="Ganancia neta mensual">
      <Rejilla grid={g.grid} />
      {g.barras.map((b, i) => (
        <g key={i}>
          <rect x={b.x} y={b.y} width={b.w} height={b.h} rx={4} opacity={b.opacidad}
            style={{ fill: b.positivo ? VERDE : ROJO }}>
            <title>{b.titulo}</title>
          </rect>
          {b.monto && <MontoActual b={b} />}
          <Mes b={b} />
        </g>
      ))}
    </Lienzo>
  );
}

function Daily({ puntos }) {
  const g = geoDaily(puntos);
  const grad = `velk-diario-${useId().replace(/:/g, '')}`;
  return (
    <Lienzo caja={g.caja} nombre="Ventas por día">
      <defs>
        <linearGradient id={grad} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" style={{ stopColor: VERDE, stopOpacity: 0.26 }} />
          <stop offset="100%" style={{ stopColor: VERDE, stopOpacity: 0 }} />
        </linearGradient>
      </defs>
      <Rejilla grid={g.grid} />
      <path d={g.area} fill={`url(#${grad})`} stroke="none" />
      <path d={g.linea} fill="none" style={{ stroke: VERDE }} strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
      {g.puntos.map((p, i) => (
        <circle key={i} cx={p.x} cy={p.y} r={9} fill="transparent">
          <title>{p.titulo}</title>
        </circle>
      ))}
      {g.hoy && <circle cx={g.hoy.x} cy={g.hoy.y} r={3.4} style={{ fill: VERDE, pointerEvents: 'none' }} />}
    </Lienzo>
  );
}

export const _svgGrouped = (meses) => <Grouped meses={meses} />;
export const _svgNeta = (meses) => <Neta meses={meses} />;
export const _svgDaily = (puntos) => <Daily puntos={puntos} />;
