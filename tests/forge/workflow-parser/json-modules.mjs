// Lets Node.js import the workflow parser, which imports its schema, a JSON
// file, without the import attribute Node.js asks for (written for bundlers).
export async function load(url, context, nextLoad) {
  if (url.endsWith('.json')) {
    // Node.js 18.19 calls them assertions, later releases attributes.
    const key = 'importAttributes' in context ? 'importAttributes' : 'importAssertions';
    return nextLoad(url, { ...context, [key]: { ...context[key], type: 'json' } });
  }
  return nextLoad(url, context);
}
