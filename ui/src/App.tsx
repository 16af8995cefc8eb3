/** The start splash, shown until the interface pages are in place. */
export function App() {
  return (
    <main className="splash">
      <h1 className="splash-title">云雀 Studio</h1>
      <p className="splash-tagline">AI 自媒体发布客户端</p>
    </main>
  );
}
