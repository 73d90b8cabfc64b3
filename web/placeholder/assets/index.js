// Stand-in page until the real front end is built: shows the product name and the window it runs in.
const shell = window.__SORVENDA__;
const label =
  shell && typeof shell.window_label === "string" && shell.window_label !== ""
    ? shell.window_label
    : "main";

const root = document.getElementById("root");
const title = document.createElement("h1");
title.id = "page-title";
title.textContent = "ソルベダ";
const where = document.createElement("p");
where.textContent = `ウィンドウ: ${label}`;
root.replaceChildren(title, where);
