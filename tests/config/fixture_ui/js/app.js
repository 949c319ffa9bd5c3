export const greeting = "fixture";
document.querySelector("p").textContent += " " + greeting;
