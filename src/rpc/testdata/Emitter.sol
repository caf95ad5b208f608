// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

// A small contract for the client's tests against a real node: an event and reverts.
contract Emitter {
    event Ping(uint256 indexed n, address indexed from, string note);

    uint256 public count;

    function ping(string calldata note) external {
        count += 1;
        emit Ping(count, msg.sender, note);
    }

    function fail(string calldata reason) external pure {
        revert(reason);
    }

    function failView() external pure returns (uint256) {
        revert("siempre falla");
    }
}
