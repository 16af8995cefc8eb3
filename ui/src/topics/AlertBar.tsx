/** The container's last failure above a page's content, until it is closed or a load starts. */
export function AlertBar({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div className="topic-alert" role="alert">
      <span aria-hidden="true">⚠️</span>
      <span className="topic-alert-text">{text}</span>
      <button type="button" className="topic-alert-close" aria-label="关闭" onClick={onClose}>
        ×
      </button>
    </div>
  );
}
