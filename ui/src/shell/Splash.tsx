/** The full-window title shown while the stored session is being checked. */
export function Splash() {
  return (
    <main className="splash" aria-busy="true">
      <h1 className="splash-title">云雀 Studio</h1>
    </main>
  );
}
