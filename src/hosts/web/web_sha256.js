// SHA-256 for the record's hash chain in the web edition (linked with --js-library): the
// browser's Web Crypto digest, awaited through ASYNCIFY. The page keeps each hash's bytes until
// it is finished.
mergeInto(LibraryManager.library, {
  $MorvaneHashes: {next: 1, fed: {}},

  sodium_init: function() { return 0; },

  crypto_hash_sha256_init__deps: ['$MorvaneHashes'],
  crypto_hash_sha256_init: function(state) {
    var id = MorvaneHashes.next++;
    HEAPU32[state >> 2] = id;
    MorvaneHashes.fed[id] = [];
    return 0;
  },

  // Lengths above 4 GB never come: a record line and a hash.
  crypto_hash_sha256_update__deps: ['$MorvaneHashes'],
  crypto_hash_sha256_update: function(state, bytes, length) {
    MorvaneHashes.fed[HEAPU32[state >> 2]].push(HEAPU8.slice(bytes, bytes + length));
    return 0;
  },

  // Runs again when the program resumes after the digest: the work is all in the callback,
  // which runs once.
  crypto_hash_sha256_final__deps: ['$MorvaneHashes'],
  crypto_hash_sha256_final: function(state, out) {
    return Asyncify.handleAsync(function() {
      var id = HEAPU32[state >> 2];
      var parts = MorvaneHashes.fed[id];
      delete MorvaneHashes.fed[id];
      var length = parts.reduce(function(sum, part) { return sum + part.length; }, 0);
      var data = new Uint8Array(length);
      for (var i = 0, at = 0; i < parts.length; at += parts[i].length, ++i) data.set(parts[i], at);
      return crypto.subtle.digest('SHA-256', data).then(function(hash) {
        HEAPU8.set(new Uint8Array(hash), out);
        return 0;
      });
    });
  },

  crypto_hash_sha256: function(out, bytes, length) {
    return Asyncify.handleAsync(function() {
      return crypto.subtle.digest('SHA-256', HEAPU8.slice(bytes, bytes + length)).then(function(hash) {
        HEAPU8.set(new Uint8Array(hash), out);
        return 0;
      });
    });
  },
});
