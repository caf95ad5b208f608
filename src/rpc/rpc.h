#pragma once
// The chain access library: JSON-RPC client, contract handle and failure classification.
#include "rpc/app_client.h"
#include "rpc/classify.h"
#include "rpc/client.h"
#include "rpc/contract.h"
