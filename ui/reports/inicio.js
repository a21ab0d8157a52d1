// The home dashboard's figures: today's selling and the state of the stock.
import { num } from '../model/money.js';
import { stockOf, invValor, STOCK_BAJO } from '../model/catalogo.js';
import { inicioDia } from '../model/fechas.js';
import { unidadesVenta } from '../model/ventas.js';

const lista = (x) => (Array.isArray(x) ? x : []);

/** Today's figures (from local midnight on, returned sales left out) and the stock lists. */
export function modeloHome(ventas, productos, now) {
  const d0 = inicioDia(now);
  let totalHoy = 0;
  let costoHoy = 0;
  let uniHoy = 0;
  let nHoy = 0;
  for (const v of lista(ventas)) {
    if (v.devuelta || !(num(v.ts) >= d0)) continue;
    totalHoy += num(v.total);
    costoHoy += num(v.cost);
    uniHoy += unidadesVenta(v);
    nHoy += 1;
  }
  const agotados = [];
  const bajos = [];
  let uniInv = 0;
  for (const p of lista(productos)) {
    const s = stockOf(p);
    uniInv += s;
    if (s === 0) agotados.push(p);
    else if (s >= 1 && s <= STOCK_BAJO) bajos.push({ p, stock: s });
  }
  return {
    totalHoy, costoHoy, gananciaHoy: totalHoy - costoHoy, uniHoy, nHoy,
    agotados, bajos, uniInv, nProductos: lista(productos).length,
    invCosto: invValor(lista(productos), 'cost'),
  };
}

export const ALERTA_MAX = 4;

/** The first four texts joined by ", ", then " +k" for the k left out. */
export function listaCorta(textos, max = ALERTA_MAX) {
  const resto = textos.length - max;
  return textos.slice(0, max).join(', ') + (resto > 0 ? ` +${resto}` : '');
}
