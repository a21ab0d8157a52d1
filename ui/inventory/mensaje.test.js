import { describe, it, expect } from 'vitest';
import { armarMensaje, fechaCatalogo, lineaTallas, productosConStock, urlWhatsApp } from './mensaje.js';

const NOW = new Date(2025, 2, 5, 10, 30).getTime(); // 5 March 2025, local time
const v = (talla, color, stock) => ({ talla, color, stock });
const VESTIDO = { id: 1, name: 'Vestido midi floral', cat: 'Vestidos', emoji: '👗', cost: 9, price: 22,
  variants: [v('S', 'Rosa', 0), v('M', 'Rosa', 3), v('L', 'Rosa', 2)] };
const opts = (extra = {}) => ({ productos: [VESTIDO], sel: new Set([1]), perfil: { nombre: 'Moda Luna', ig: '', tel: '' },
  bcv: 40, conBs: true, conTallas: true, now: NOW, ...extra });

describe('armarMensaje', () => {
  it('builds the example message line by line', () => {
    expect(armarMensaje(opts())).toBe([
      '*MODA LUNA* 🛍️',
      '_Catálogo del 5 de marzo_',
      '',
      '*VESTIDOS*',
      '👗 Vestido midi floral — *$22.00* (Bs 880.00)',
      '   Tallas: M, L · Rosa',
      '',
      '📲 Escríbenos para apartar el tuyo',
    ].join('\n'));
  });

  it('uses the exact em dash, bag emoji with its selector and no trailing line feed', () => {
    const m = armarMensaje(opts());
    expect(m).toContain(' \u2014 *$');
    expect(m.split('\n')[0].endsWith('* \u{1F6CD}\uFE0F')).toBe(true);
    expect(m.endsWith('\n')).toBe(false);
  });

  it.each([
    ['no selection', { sel: new Set() }],
    ['a selection of ids that are not in the list', { sel: new Set([99]) }],
    ['no products', { productos: [] }],
  ])('is empty with %s', (_, extra) => {
    expect(armarMensaje(opts(extra))).toBe('');
  });

  it.each([
    ['an empty name', { nombre: '' }, '*MI TIENDA* 🛍️'],
    ['a missing profile', null, '*MI TIENDA* 🛍️'],
    ['accented letters in capitals', { nombre: 'Boutique Ñaña' }, '*BOUTIQUE ÑAÑA* 🛍️'],
  ])('title with %s', (_, perfil, want) => {
    expect(armarMensaje(opts({ perfil })).split('\n')[0]).toBe(want);
  });

  it.each([
    ['@lunamoda', 'lunamoda'],
    ['lunamoda', 'lunamoda'],
    ['@@luna', '@luna'],
  ])('Instagram "%s" is written with one at sign', (ig, cuenta) => {
    const lineas = armarMensaje(opts({ perfil: { nombre: 'X', ig, tel: '' } })).split('\n');
    expect(lineas.at(-1)).toBe(`📸 Instagram: @${cuenta}`);
  });

  it('ends with the Instagram line and then the phone line', () => {
    const lineas = armarMensaje(opts({ perfil: { nombre: 'X', ig: 'x', tel: '0414-555 12 34' } })).split('\n');
    expect(lineas.slice(-3)).toEqual(['📲 Escríbenos para apartar el tuyo', '📸 Instagram: @x', '📞 0414-555 12 34']);
  });

  it('leaves out the bolívar amount and the sizes line when their options are off', () => {
    const m = armarMensaje(opts({ conBs: false, conTallas: false }));
    expect(m).not.toContain('Bs');
    expect(m).not.toContain('Tallas:');
    expect(m.split('\n')[4]).toBe('👗 Vestido midi floral — *$22.00*');
  });

  it('groups by category in the order of the first chosen product, products in stored order', () => {
    const p = (id, cat, name) => ({ id, name, cat, emoji: '👕', price: 10, variants: [v('U', '', 1)] });
    const productos = [p(1, 'Tops', 'a'), p(2, 'Accesorios', 'b'), p(3, 'Tops', 'c'), p(4, 'Vestidos', 'd')];
    const m = armarMensaje(opts({ productos, sel: new Set([3, 2, 1]), conTallas: false, conBs: false }));
    expect(m.split('\n').slice(3, -1)).toEqual(['*TOPS*', '👕 a — *$10.00*', '👕 c — *$10.00*', '',
      '*ACCESORIOS*', '👕 b — *$10.00*', '']);
  });

  it('shows owner text as it is, markup included', () => {
    const p = { ...VESTIDO, name: '<img src=x onerror=alert(1)>' };
    expect(armarMensaje(opts({ productos: [p] }))).toContain('👗 <img src=x onerror=alert(1)> — *$22.00*');
  });

  it('a product without an emoji gets 👕 and the rate is applied to the price', () => {
    const p = { ...VESTIDO, emoji: '', price: 1234.5 };
    expect(armarMensaje(opts({ productos: [p], bcv: 40 })).split('\n')[4])
      .toBe('👕 Vestido midi floral — *$1.234.50* (Bs 49.380.00)');
  });
});

describe('sizes line', () => {
  it.each([
    ['only sizes with stock, no colour → no separator', [v('S', '', 1), v('M', '', 0), v('L', '', 2)], '   Tallas: S, L'],
    ['one size in two colours lists the size once', [v('M', 'Rosa', 1), v('M', 'Azul', 1)], '   Tallas: M · Rosa, Azul'],
    ['colours of sold-out variants are left out', [v('M', 'Rosa', 1), v('L', 'Azul', 0)], '   Tallas: M · Rosa'],
    ['the "—" colour counts as none', [v('M', '—', 1)], '   Tallas: M'],
    ['stocks stored as text still count', [v('M', 'Rosa', '2')], '   Tallas: M · Rosa'],
    ['nothing in stock gives no line', [v('M', 'Rosa', 0)], null],
  ])('%s', (_, variants, want) => {
    expect(lineaTallas({ variants })).toBe(want);
  });
});

describe('stock, date and address', () => {
  it('offers only products with a variant in stock, in stored order', () => {
    const a = { id: 1, variants: [v('M', '', 0), v('L', '', 1)] };
    const b = { id: 2, variants: [v('M', '', 0)] };
    const c = { id: 3, variants: [] };
    const d = { id: 4 };
    expect(productosConStock([a, b, c, d, { ...a, id: 5 }]).map((p) => p.id)).toEqual([1, 5]);
  });

  it.each([
    [new Date(2025, 0, 1, 0, 0).getTime(), '1 de enero'],
    [new Date(2025, 11, 31, 23, 59).getTime(), '31 de diciembre'],
    [NOW, '5 de marzo'],
  ])('date %#', (ts, want) => {
    expect(fechaCatalogo(ts)).toBe(want);
  });

  it('percent-encodes everything except letters, digits and -_.!~*\'()', () => {
    expect(urlWhatsApp('https://wa.me/', "a b&c=d?e/#+*'()!~-_.\n—🛍️ñ"))
      .toBe("https://wa.me/?text=a%20b%26c%3Dd%3Fe%2F%23%2B*'()!~-_.%0A%E2%80%94%F0%9F%9B%8D%EF%B8%8F%C3%B1");
  });
});
