// Profit-planning formulas. "No value" is null, distinct from zero; every guard is a plain
// "greater than" test, so a non-number argument fails it.

export const FZ_COLOR = { rojo: '#E5484D', amarillo: '#E8A93B', verde: '#2ED8A3' };
export const FZ_TXT = { rojo: 'pierdes o casi', amarillo: 'ajustado', verde: 'margen sano' };

export function fzMargenReal(ventas, costo) {
  if (!(ventas > 0)) return null;
  return (ventas - costo) / ventas * 100;
}

export function fzPuntoEquilibrio(fijos, margenPct) {
  if (!(margenPct > 0)) return null;
  return fijos / (margenPct / 100);
}

export function fzVentasParaGanancia(fijos, gananciaDeseada, margenPct) {
  if (!(margenPct > 0)) return null;
  return (fijos + gananciaDeseada) / (margenPct / 100);
}

export function fzSemaforo(precio, costo, cfg) {
  if (!(precio > 0)) return null;
  const m = (precio - costo) / precio * 100;
  const nivel = m < cfg.amarillo ? 'rojo' : m < cfg.verde ? 'amarillo' : 'verde';
  return { m, nivel };
}
