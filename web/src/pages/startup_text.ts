// The start-at-login texts, shared by the first-run steps and the settings page.
export const startup_label = "デスクトップの起動時に起動";
export const startup_description =
  "起動したときはウィンドウを出さず、タスクトレイで待ちます。ソルベダを開き忘れても、予約した整形処理が始まります。";
export const startup_saved_text = (on: boolean): string =>
  on
    ? "保存しました。次にパソコンを起動したときから、ソルベダも起動します。"
    : "保存しました。パソコンを起動しても、ソルベダは起動しません。";
