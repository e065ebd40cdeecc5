// The pop-out page; its content comes with the pop-out windows.
export {};
