import { describe, expect, it } from 'vitest';
import { alFrente, aplicarCambio, empalme, reemplazo } from './listas.js';
import { claveMes, delMes, entre, porMes, seguirCambio } from './porMes.js';

const DIA = 86400000;
const T0 = new Date(2024, 0, 1).getTime();
function fuente(semilla) {
  let s = semilla;
  return (n) => { s = (s * 1103515245 + 12345) % 2147483648; return Math.floor((s / 2147483648) * n); };
}
// Records over about two years, mostly newest first but not always (a clock put back), a few
// without a moment or with one no date can hold.
function lista(rnd, n) {
  const out = Array.from({ length: n }, (_, i) => ({ id: i, ts: T0 + (n - i) * 2 * DIA + rnd(5) * DIA }));
  out[3] = { id: 'sin' };
  out[7] = { id: 'texto', ts: String(T0 + 40 * DIA) };
  out[9] = { id: 'enorme', ts: 1e300 };
  return out;
}
// The grouping said plainly: every month with its records, in the list's order.
// (A moment no date holds has no month: NaN, which sorts last.)
const comoMeses = (g) => [...g.meses].map(([k, m]) => [k, m.registros])
  .sort((a, b) => (Number.isNaN(a[0]) ? 1 : Number.isNaN(b[0]) ? -1 : a[0] - b[0]));
const frescoDe = (l) => porMes(l.slice());

describe('records grouped by month', () => {
  it('puts each record in the calendar month of its moment, in the list\'s order', () => {
    const l = [
      { ts: new Date(2024, 2, 31, 23, 59).getTime() }, { ts: new Date(2024, 3, 1).getTime() },
      { ts: new Date(2024, 2, 1).getTime() }, {}, { ts: new Date(2024, 3, 30, 12).getTime() },
    ];
    const g = porMes(l);
    expect(delMes(g, 2024 * 12 + 2).registros).toEqual([l[0], l[2]]);
    expect(delMes(g, 2024 * 12 + 3).registros).toEqual([l[1], l[4]]);
    expect(delMes(g, claveMes(0)).registros).toEqual([l[3]]);
    expect(delMes(g, 2024 * 12 + 4).registros).toEqual([]);
    expect(porMes(l)).toBe(g);
    expect(comoMeses(porMes(null))).toEqual([]);
  });

  it('answers the records between two moments in the list\'s order, across months', () => {
    const rnd = fuente(3);
    const l = lista(rnd, 400);
    const g = porMes(l);
    for (const [t0, t1] of [[T0 + 100 * DIA, T0 + 114 * DIA], [T0 + 29 * DIA, T0 + 95 * DIA], [T0 - DIA, T0],
      [new Date(2024, 2, 31).getTime(), new Date(2024, 3, 1, 1).getTime()]]) {
      expect(entre(g, t0, t1)).toEqual(l.filter((r) => Number(r.ts) >= t0 && Number(r.ts) < t1));
    }
  });
});

describe('a grouping carried over the changes of its list', () => {
  const CAMBIOS = [
    ['a record put at the front', (l, rnd) => alFrente([{ id: `n${rnd(1e6)}`, ts: T0 + 800 * DIA + rnd(40) * DIA }])],
    ['three put at the front, one in an old month', (l, rnd) => alFrente([{ ts: T0 + 900 * DIA }, { ts: T0 + rnd(600) * DIA },
      { ts: T0 + 901 * DIA }])],
    ['a record marked (a sale returned)', (l, rnd) => {
      const i = rnd(l.length);
      return reemplazo([i], [{ ...l[i], devuelta: true }]);
    }],
    ['records replaced by ones of other months', (l, rnd) => {
      const at = [...new Set([rnd(l.length), rnd(l.length), rnd(l.length)])].sort((a, b) => a - b);
      return reemplazo(at, at.map(() => ({ ts: T0 + rnd(700) * DIA })));
    }],
  ];

  it.each(CAMBIOS)('equals the grouping made afresh after %s, step after step', (_, hacer) => {
    const rnd = fuente(11);
    let l = lista(rnd, 300);
    porMes(l);
    for (let paso = 0; paso < 40; paso++) {
      const cambio = hacer(l, rnd);
      const antes = l;
      l = aplicarCambio(l, cambio);
      seguirCambio(antes, cambio, l);
      expect(comoMeses(porMes(l)), `step ${paso}`).toEqual(comoMeses(frescoDe(l)));
      const t0 = T0 + rnd(700) * DIA;
      expect(entre(porMes(l), t0, t0 + 14 * DIA)).toEqual(entre(frescoDe(l), t0, t0 + 14 * DIA));
    }
  });

  it('changes only the months a change touches: the others stay the very same months', () => {
    const rnd = fuente(5);
    const l = lista(rnd, 300);
    const g = porMes(l);
    const venta = { ts: T0 + 10 * DIA + 5 };
    const cambio = alFrente([venta]);
    const despues = aplicarCambio(l, cambio);
    seguirCambio(l, cambio, despues);
    const h = porMes(despues);
    const k = claveMes(venta.ts);
    expect(delMes(h, k).registros[0]).toBe(venta);
    for (const [clave, mes] of g.meses) if (clave !== k) expect(h.meses.get(clave)).toBe(mes);
    expect(delMes(g, k).registros).not.toContain(venta);
  });

  it('leaves a list changed otherwise to be grouped afresh', () => {
    const rnd = fuente(9);
    const l = lista(rnd, 50);
    const g = porMes(l);
    for (const cambio of [empalme(10, 2, []), empalme(l.length, 0, [{ ts: T0 }])]) {
      const despues = aplicarCambio(l, cambio);
      seguirCambio(l, cambio, despues);
      expect(comoMeses(porMes(despues))).toEqual(comoMeses(frescoDe(despues)));
      expect([...porMes(despues).meses.values()].some((m) => [...g.meses.values()].includes(m))).toBe(false);
    }
    // A change that does not describe the list it is said to make is not followed.
    const otra = [{ ts: T0 }];
    seguirCambio(l, alFrente([{ ts: T0 + DIA }]), otra);
    expect(comoMeses(porMes(otra))).toEqual([[claveMes(T0), [otra[0]]]]);
  });
});
