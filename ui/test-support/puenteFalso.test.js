import { describe, test, expect } from 'vitest';
import tabla from '../../host/tests/fixtures/command_cases.json';
import { puenteFalso } from './puenteFalso.js';
import { conVersiones, desvioDeForma, tipoDeError } from './contrato.js';
import { REGLAS } from '../backup/formas.js';

// The host runs the same table (contract_test.cpp): the bridge the document's tests stand on
// answers every case as the host does.
describe('the test bridge answers the shared command cases as the host does', () => {
  test.each(tabla.cases.map((c) => [c.title, c]))('%s', async (_, caso) => {
    // A case's page is the owner's unless it says otherwise.
    const p = puenteFalso({ store: caso.store || {}, duenoDentro: caso.owner !== false });
    let anterior = null;
    for (const paso of caso.steps) {
      let respuesta;
      let error = null;
      try {
        // Through JSON both ways, as the bridge carries it; a file goes as its bytes.
        const args = JSON.parse(JSON.stringify(conVersiones(paso.args, p.cargado(), { anterior, formas: REGLAS })));
        if (paso.archivo !== undefined) args.archivo = new Blob([paso.archivo]);
        respuesta = JSON.parse(JSON.stringify(await p.invoke(paso.command, args) ?? null));
        if (respuesta && respuesta.id !== undefined) anterior = respuesta;
      } catch (e) {
        error = tipoDeError(e) ?? `no kind: ${e.message}`;
      }
      if (paso.error) {
        expect(error, paso.command).toBe(paso.error);
      } else {
        expect(error, paso.command).toBeNull();
        expect(desvioDeForma(paso.answer, respuesta), paso.command).toBeNull();
      }
    }
  });
});
