import { describe, expect, it } from 'vitest';
import { coincide, palabras, plegar, porCodigo } from './busqueda.js';

const P = [
  { id: 1, name: 'Pantalón cargo niño', cat: 'Niños', codigo: '7590001' },
  { id: 2, name: 'Pantalon de vestir', cat: 'Pantalones' },
  { id: 3, name: 'Franela básica', cat: 'Tops', codigo: 'ABC-777' },
  { id: 4, name: 'Conjunto Niña', cat: 'Niños', codigo: 'abc-1' },
  { id: 5, name: 'Sandalia', cat: 'Calzado', codigo: 'ABC-1' },
];
const buscar = (q) => P.filter((p) => coincide(p, palabras(q))).map((p) => p.id);

describe('search by words', () => {
  it.each([
    ['every word, in order', 'pantalon nino', [1]],
    ['every word, in any order', 'nino pantalon', [1]],
    ['accents and capitals typed or stored count the same', 'PANTALÓN NIÑO', [1]],
    ['a word may be a part of a word', 'pant carg', [1]],
    ['a word found only in the category', 'tops basica', [3]],
    ['the category alone', 'ninos', [1, 4]],
    ['a word found only in the code', 'pantalon 7590', [1]],
    ['a part of a code, case-blind', 'abc-7', [3]],
    ['one word missing leaves the product out', 'pantalon nina', []],
    ['spaces around and between words do not count', '   pantalon \t  vestir  ', [2]],
    ['a blank search finds every product', '  ', [1, 2, 3, 4, 5]],
    ['a word does not run from the name into the category', 'ninoninos', []],
    ['the same word twice asks for it once', 'carg carg', [1]],
  ])('%s: %j', (_, q, ids) => {
    expect(buscar(q)).toEqual(ids);
  });

  it('matches no damaged record and folds each product once per record', () => {
    expect(coincide(null, palabras('a'))).toBe(false);
    expect(coincide({ name: 'Gorra' }, palabras('gorra'))).toBe(true); // no category, no code
    const p = { name: 'Bota', cat: 'Calzado' };
    expect(coincide(p, palabras('bota'))).toBe(true);
    p.name = 'Otra'; // records are replaced, never changed: the folded text is the record's first
    expect(coincide(p, palabras('bota'))).toBe(true);
    expect(coincide({ ...p }, palabras('bota'))).toBe(false);
  });

  it('folds the tilde and accents, keeping every other character', () => {
    expect(plegar('Ñandú Pingüino ÁRBOL ç-1')).toBe('nandu pinguino arbol c-1');
    expect(palabras(' Niño  de\tJean ')).toEqual(['nino', 'de', 'jean']);
  });
});

describe('a scanned code', () => {
  it.each([
    ['names the product with exactly that code', '7590001', 1],
    ['trimmed and case-blind, the first in catalogue order', '  ABC-1 ', 4],
    ['a part of a code names nothing', '759000', undefined],
    ['a name names nothing', 'Sandalia', undefined],
    ['a blank text names nothing', '   ', undefined],
  ])('%s', (_, texto, id) => {
    expect(porCodigo(P, texto)?.id).toBe(id);
  });

  it('reads a code stored as a number', () => {
    expect(porCodigo([{ id: 9, codigo: 123 }], '123').id).toBe(9);
  });
});
