import { useState } from 'react';
import { RouterProvider } from 'react-router';

import { AuthProvider } from './services/auth';
import { createAppRouter } from './shell/routes';

/** The session context with the page router inside it. */
export function App() {
  const [router] = useState(createAppRouter);
  return (
    <AuthProvider>
      <RouterProvider router={router} />
    </AuthProvider>
  );
}
