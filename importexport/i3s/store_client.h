#pragma once

// The client of the HTTP document store that receives a scene layer: a PUT of the database URL
// creates the database, a POST of a JSON document to the same URL stores it under its "_id".
//
// Each request makes its own connection. The HTTP status decides: 2xx is success; a database PUT
// answered 412 "file_exists" (the database is there already) is success too. A POST answered 409
// (a document of that "_id" is stored) replaces the stored document: its revision is read with a
// GET of the document's own address (the database URL, "/" and the escaped id) and the document
// is posted again carrying it as "_rev". Refused or reset connections, time-outs and 5xx answers
// are tried again after a pause that doubles each time; any other answer fails at once.
//
// Only http and https URLs without user information are accepted, and redirects are not
// followed; a login that the store asks for comes from the options and is never printed. A reply
// longer than 1 MiB ends the transfer as a failure.
//
// Printed on the error stream: "DB msg=" and the store's whole reply (no line end added) when the
// reply that decides a request holds the word "error", and one "Error: " line naming the method,
// the URL and the HTTP status or the transfer's failure when a request fails.

#include <chrono>
#include <string>

namespace lvx::i3s {

struct StoreLogin {
  std::string user;
  std::string password;
};

struct StoreClientOptions {
  // Time allowed to connect.
  long connectTimeoutSeconds = 10;
  // A transfer slower than lowSpeedBytesPerSecond for lowSpeedSeconds in a row is given up,
  // so a store that accepts the connection and never answers cannot hold an export.
  long lowSpeedBytesPerSecond = 1;
  long lowSpeedSeconds = 60;
  // Tries of a request that fails for a passing reason, and the pause after the first failure.
  int attempts = 4;
  std::chrono::milliseconds firstRetryPause{500};
  StoreLogin login;
};

// Creates the database of the URL. True when it exists afterwards.
bool createStoreDatabase(const std::string& databaseUrl,
                         const StoreClientOptions& options = StoreClientOptions());

// Stores the JSON document (Content-Type "application/json", no Pragma header) in the database
// of the URL. A document that has to replace a stored one must begin with its "_id" member, as
// every document of a scene layer does. True when the store holds it afterwards.
bool postStoreDocument(const std::string& databaseUrl, const std::string& json,
                       const StoreClientOptions& options = StoreClientOptions());

}  // namespace lvx::i3s
