// The snap bar page; its content comes with the snap bar.
export {};
