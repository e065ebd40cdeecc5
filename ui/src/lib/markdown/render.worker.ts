// Renders Markdown away from the page thread: one request at a time, answered in order.
import { answerMarkdownRequest } from './render-job';

self.onmessage = (e: MessageEvent) => {
  const reply = answerMarkdownRequest(e.data);
  if (reply) self.postMessage(reply);
};
