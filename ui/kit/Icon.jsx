// Line icons on a 24 × 24 grid, stroked in the current text colour.

const P = (d) => ['path', { d }];
const C = (cx, cy, r) => ['circle', { cx, cy, r }];
const R = (x, y, width, height, rx = 0) => ['rect', { x, y, width, height, rx }];

export const ICON_PATHS = {
  home: [P('M3 10.5 12 3l9 7.5'), P('M5 9.5V21h5v-6h4v6h5V9.5')],
  cart: [C(9, 20, 1.5), C(18, 20, 1.5), P('M2 3h3l2.6 12.2a1.5 1.5 0 0 0 1.5 1.2h8.8a1.5 1.5 0 0 0 1.5-1.1L21 8H6.2')],
  shirt: [P('M8 3 3 6l2 5 3-1.5V21h8V9.5l3 1.5 2-5-5-3c-.5 1.7-2.1 3-4 3s-3.5-1.3-4-3Z')],
  wallet: [R(3, 7, 18, 13, 2.5), P('M6 7l9-3.5 1.5 3.5'), P('M21 11h-4a2 2 0 0 0 0 4h4')],
  chart: [P('M3 3v18h18'), P('M8 17v-5'), P('M13 17V8'), P('M18 17v-8')],
  trending: [P('m3 17 6-6 4 4 8-8'), P('M15 7h6v6')],
  shield: [P('M12 3 4 6v6c0 4.5 3.4 8.3 8 9 4.6-.7 8-4.5 8-9V6l-8-3Z')],
  lock: [R(5, 11, 14, 10, 2), P('M8 11V7a4 4 0 0 1 8 0v4')],
  unlock: [R(5, 11, 14, 10, 2), P('M8 11V7a4 4 0 0 1 7.7-1.5')],
  printer: [P('M6 9V3h12v6'), R(3, 9, 18, 8, 2), P('M6 14h12v7H6z')],
  plus: [P('M12 5v14'), P('M5 12h14')],
  pencil: [P('M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16v4Z'), P('m13.5 6.5 4 4')],
  trash: [P('M3 6h18'), P('M9 6V3h6v3'), P('M5.5 6l1.2 15h10.6L18.5 6'), P('M10 10.5v6'), P('M14 10.5v6')],
  card: [R(2, 5, 20, 14, 2), P('M2 10h20'), P('M6 15h4')],
  phone: [R(7, 2, 10, 20, 2), P('M11 18h2')],
  banknote: [R(2, 6, 20, 12, 2), C(12, 12, 2.5), P('M6 12h.01'), P('M18 12h.01')],
  coin: [C(12, 12, 9.5), P('M14.8 9.2c-.5-1.1-1.6-1.7-2.8-1.7-1.6 0-2.8.9-2.8 2.2s1.2 1.9 2.8 2.3 2.8.9 2.8 2.3-1.2 2.2-2.8 2.2c-1.3 0-2.4-.6-2.9-1.7')],
  dollar: [C(12, 12, 9), P('M12 6v12'), P('M15 9.5c0-1.4-1.3-2.5-3-2.5s-3 1-3 2.5 1.3 2 3 2.5 3 1.1 3 2.5-1.3 2.5-3 2.5-3-1.1-3-2.5')],
  download: [P('M12 3v12'), P('m7 10 5 5 5-5'), P('M4 21h16')],
  upload: [P('M12 17V5'), P('m7 10 5-5 5 5'), P('M4 21h16')],
  sun: [C(12, 12, 4), P('M12 2v2'), P('M12 20v2'), P('m4.9 4.9 1.4 1.4'), P('m17.7 17.7 1.4 1.4'), P('M2 12h2'), P('M20 12h2'), P('m4.9 19.1 1.4-1.4'), P('m17.7 6.3 1.4-1.4')],
  moon: [P('M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5Z')],
  megaphone: [P('M3 10v4a1 1 0 0 0 1 1h3l9 5V4L7 9H4a1 1 0 0 0-1 1Z'), P('M19.5 9a4 4 0 0 1 0 6'), P('M7 15v4.5a1 1 0 0 0 1 1h1.5a1 1 0 0 0 1-1V16.5')],
  whatsapp: [P('M4 20l1.3-4A8.5 8.5 0 1 1 8.5 19Z'), P('M9 8.5c0 3.5 3 6.5 6.5 6.5l1-1.8-2.2-1-1 .9a4.6 4.6 0 0 1-2.4-2.4l.9-1-1-2.2Z')],
  copy: [R(8, 8, 13, 13, 2), P('M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3')],
};

export function Icon({ name, size = 16, strokeWidth = 2, style }) {
  const prims = Object.prototype.hasOwnProperty.call(ICON_PATHS, name) ? ICON_PATHS[name] : [];
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor"
      strokeWidth={strokeWidth} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true"
      style={{ position: 'relative', top: 2.5, flexShrink: 0, ...style }}>
      {prims.map(([tag, attrs], i) => {
        const T = tag;
        return <T key={i} {...attrs} />;
      })}
    </svg>
  );
}

/** The brand monogram: a stylised V and K in one filled outline. */
export function LogoP({ size = 24, color = 'currentColor' }) {
  return (
    <svg width={size} height={size * 183 / 181} viewBox="0 0 181 183" aria-hidden="true">
      <path fill={color} d="M8 18h38l44 104 44-104h39l-66 147H74L8 18Zm113 0h34l-27 63h-34l27-63Z" />
    </svg>
  );
}
