import { Placeholder } from '../shell/Placeholder.jsx';

export function Admin() {
  return <Placeholder titulo="Administrador" />;
}
