import { Placeholder } from '../shell/Placeholder.jsx';

export function Inventario() {
  return <Placeholder titulo="Inventario" />;
}
