// The two charges a sale may carry besides its goods: IVA and the bag or delivery.
import { num } from './money.js';
import { valorCampo } from './numero.js';

export const MODO_COBRAR = 'cobrar';
export const MODO_COSTO = 'costo';

/**
 * The bag price as readers see it: the stored number or typed text ("0,75" and "0.75" alike), 0
 * when it does not read as an amount.
 */
export function precioBolsa(empaque) {
  return valorCampo(empaque && empaque.precio, 'dinero');
}

/** The bag or delivery is offered as a charge to the customer. */
export function bolsaCobrable(empaque) {
  return !!empaque && empaque.modo === MODO_COBRAR && precioBolsa(empaque) > 0;
}

/** The bag or delivery is borne by the store: the cashier may mark it, it adds to the sale's cost. */
export function bolsaDeCosto(empaque) {
  return !!empaque && empaque.modo === MODO_COSTO && precioBolsa(empaque) > 0;
}

/** The IVA rate in force for a tax record: its percentage when switched on, else 0. */
export function ivaVigente(taxCfg) {
  return taxCfg && taxCfg.ivaOn === true ? num(taxCfg.ivaPct) : 0;
}
