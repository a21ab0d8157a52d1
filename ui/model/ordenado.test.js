import { describe, expect, it } from 'vitest';
import { aplicarCambio, empalme, reemplazo } from './listas.js';
import { enOrden, ordenar } from './ordenado.js';

const collator = new Intl.Collator('es');
// Comparisons with many ties, so a wrong tie order shows.
const COMPARAR = {
  'name, locale-aware': (a, b) => collator.compare(a.name, b.name),
  'group then name': (a, b) => a.g - b.g || collator.compare(a.name, b.name),
  'stock only': (a, b) => a.stock - b.stock,
};
const NOMBRES = ['Árbol', 'arbol', 'Bota', 'bota', 'Ñandú', 'nube', 'Zapato', 'zueco'];

// A small deterministic source, so a failure can be replayed.
function fuente(semilla) {
  let s = semilla;
  return (n) => { s = (s * 1103515245 + 12345) % 2147483648; return Math.floor((s / 2147483648) * n); };
}
const registro = (rnd, id) => ({ id, name: NOMBRES[rnd(NOMBRES.length)], g: rnd(3), stock: rnd(4) });

// The changes a catalogue goes through: records replaced (a stock change, an edit), a product
// added at the end, one removed, a run replaced in the middle, and a change of many records.
const CAMBIOS = [
  ['one record replaced', (l, rnd, id) => reemplazo([rnd(l.length)], [registro(rnd, id)])],
  ['three records replaced', (l, rnd, id) => {
    const at = [...new Set([rnd(l.length), rnd(l.length), rnd(l.length)])].sort((a, b) => a - b);
    return reemplazo(at, at.map((_, k) => registro(rnd, id + k)));
  }],
  ['a record added at the end', (l, rnd, id) => empalme(l.length, 0, [registro(rnd, id)])],
  ['a record removed', (l, rnd) => empalme(rnd(l.length), 1, [])],
  ['a run replaced by a longer one', (l, rnd, id) => empalme(rnd(l.length - 3), 3, [0, 1, 2, 3, 4].map((k) => registro(rnd, id + k)))],
  ['a record put at the front', (l, rnd, id) => empalme(0, 0, [registro(rnd, id)])],
  ['most records replaced', (l, rnd, id) => reemplazo(l.map((_, i) => i).filter((i) => i % 2),
    l.filter((_, i) => i % 2).map((_, k) => registro(rnd, id + k)))],
];

describe('a sorted order carried over the changes of its list', () => {
  it.each(Object.entries(COMPARAR))('is the stable sort of each new list, by %s', (_, comparar) => {
    const rnd = fuente(7);
    let lista = Array.from({ length: 120 }, (_, i) => registro(rnd, i));
    let o = ordenar(lista, comparar);
    let id = 1000;
    for (let paso = 0; paso < 300; paso++) {
      const [nombre, hacer] = CAMBIOS[rnd(CAMBIOS.length)];
      lista = aplicarCambio(lista, hacer(lista, rnd, id));
      id += 10;
      o = ordenar(lista, comparar, o);
      // Array.prototype.sort is stable: the order every carried-over answer must equal.
      expect(enOrden(o), `after step ${paso}, ${nombre}`).toEqual([...lista].sort(comparar));
    }
  });

  it('answers the same order for the same list, and never reorders the list', () => {
    const lista = [{ name: 'b' }, { name: 'a' }];
    const o = ordenar(lista, COMPARAR['name, locale-aware']);
    expect(ordenar(lista, COMPARAR['name, locale-aware'], o)).toBe(o);
    expect(enOrden(o).map((r) => r.name)).toEqual(['a', 'b']);
    expect(lista.map((r) => r.name)).toEqual(['b', 'a']);
  });

  it('follows a list that was replaced by another entirely', () => {
    const a = [{ name: 'b' }, { name: 'a' }];
    const b = [{ name: 'z' }, { name: 'c' }, { name: 'x' }];
    const o = ordenar(b, COMPARAR['name, locale-aware'], ordenar(a, COMPARAR['name, locale-aware']));
    expect(enOrden(o).map((r) => r.name)).toEqual(['c', 'x', 'z']);
  });
});
