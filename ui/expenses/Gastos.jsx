import { Placeholder } from '../shell/Placeholder.jsx';

export function Gastos() {
  return <Placeholder titulo="Gastos" />;
}
